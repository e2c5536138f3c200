#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace wrenly {

/// How much of a command's output is kept: the rest is read and counted only, so that a command
/// that writes without end costs no more memory than this.
inline constexpr std::size_t kKeptShellOutputBytes = 1024 * 1024;

/// What a finished shell command left behind.
struct ShellCommandResult {
    /// The first kKeptShellOutputBytes of standard output and error, in the order the pipe
    /// received them.
    std::string output;
    std::uint64_t omittedBytes = 0;  // what the command wrote after those
    int terminationStatus = 0;       // nonzero also for a shell ended by a signal
};

/// Runs "/bin/sh -c COMMAND" with its standard output and error on one pipe; the shell inherits
/// the tool's environment, working directory and standard input, and no other descriptor, and
/// gets the activation token, when one is given, in XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID.
/// Reads the pipe to its end (every process holding it has closed it), so that no writer ever
/// blocks on it, then waits for the shell. Fills `error` and gives false when the shell could not
/// be started or the pipe not read.
bool runShellCommand(const std::string& command, const std::optional<std::string>& activationToken,
                     ShellCommandResult& result, std::string& error);

}  // namespace wrenly

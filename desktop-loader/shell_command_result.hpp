#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace wrenly

#pragma once

#include <optional>
#include <string>

#include "desktop-loader/shell_command_result.hpp"

namespace wrenly {

/// Runs "/bin/sh -c COMMAND" with its standard output and error on one pipe; the shell inherits
/// the tool's environment, working directory and standard input, and no other descriptor, and
/// gets the activation token, when one is given, in XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID.
/// Reads the pipe to its end (every process holding it has closed it), so that no writer ever
/// blocks on it, then waits for the shell. Fills `error` and gives false when the shell could not
/// be started or the pipe not read.
bool runShellCommand(const std::string& command, const std::optional<std::string>& activationToken,
                     ShellCommandResult& result, std::string& error);

}  // namespace wrenly

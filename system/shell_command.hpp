#pragma once

#include <string>

namespace wrenly {

/// What a finished shell command left behind.
struct ShellCommandResult {
    std::string output;  // standard output and standard error, in the order the pipe received them
    int terminationStatus = 0;  // nonzero also for a shell ended by a signal
};

/// Runs "/bin/sh -c COMMAND" with its standard output and error on one pipe; the shell inherits
/// the tool's environment, working directory and standard input, and no other descriptor. Reads
/// the pipe to its end (every process holding it has closed it), then waits for the shell.
/// Fills `error` and gives false when the shell could not be started or the pipe not read.
bool runShellCommand(const std::string& command, ShellCommandResult& result, std::string& error);

}  // namespace wrenly

#pragma once

#include <string_view>

namespace wrenly {

/// Whether `command` is one of the commands that reach the desktop's session (serve, watch,
/// click, ssh), which wrenly-centre-session runs.
bool isSessionCommand(std::string_view command);

/// Becomes wrenly-centre-session (exec) to run `wrenly-centre COMMAND ARGUMENTS…` as given in
/// argv. Returns only when it cannot (missing, or open to someone other than root and the user),
/// having said why on standard error, with the status to end with.
int runInSessionProgram(int argc, char** argv);

}  // namespace wrenly

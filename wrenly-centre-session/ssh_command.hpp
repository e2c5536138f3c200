#pragma once

#include <span>

namespace wrenly {

/// `wrenly-centre ssh [SSH-ARGUMENTS...] HOST [COMMAND...]`: makes sure the agent runs, then runs
/// ssh with a forward of the agent's remote socket to a fresh path on HOST and WRENLY_REMOTE_SOCKET
/// naming it for the remote shell or COMMAND. Gives ssh's exit status.
int runSshCommand(std::span<const char* const> arguments);

}  // namespace wrenly

#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// The directory of the agents' local sockets: $XDG_RUNTIME_DIR/wrenly-notifier, private to the
/// user. None without XDG_RUNTIME_DIR.
std::optional<std::string> agentSocketDirectory();

/// The local socket of the agent that serves `centreDirectory` on the session bus at
/// `busAddress`, in agentSocketDirectory(): named by a hash of both, so that agents of other
/// centres or other buses never share one. The bus address's guid is left out, since the agent
/// and its callers may be told the same bus with and without it. None when no runtime directory
/// is known or the path would not fit a socket address.
std::optional<std::string> agentSocketPath(const std::string& busAddress, const std::string& centreDirectory);

}  // namespace wrenly

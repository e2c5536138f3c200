#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// Where the login manager makes each user's runtime directory, /run/user/UID.
inline constexpr const char* kUserRuntimeRoot = "/run/user";

/// The session bus's address: $DBUS_SESSION_BUS_ADDRESS when set and not empty, else
/// unix:path=$XDG_RUNTIME_DIR/bus when that socket exists. With neither of them set, as in cron
/// jobs and services, unix:path=USER_RUNTIME_ROOT/UID/bus when that is a socket that belongs to
/// this user (anyone else's socket could pose as the desktop). None otherwise, with `error`
/// saying what to check. `userRuntimeRoot` stands in for /run/user in tests.
std::optional<std::string> sessionBusAddress(std::string& error, const std::string& userRuntimeRoot = kUserRuntimeRoot);

}  // namespace wrenly

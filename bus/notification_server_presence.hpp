#pragma once

#include <gio/gio.h>

#include <string>

namespace wrenly {

/// The desktop's notification server on the session bus (org.freedesktop.Notifications).
inline constexpr const char* kNotificationServerName = "org.freedesktop.Notifications";

/// Whether the bus has a notification server, or can start one for the first call. Fills `error`
/// with what is missing when not.
bool notificationServerAvailable(GDBusConnection* connection, std::string& error);

}  // namespace wrenly

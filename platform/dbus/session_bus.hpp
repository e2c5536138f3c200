#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/glib_handles.hpp"

namespace wrenly::platform {

/// The session bus's address: $DBUS_SESSION_BUS_ADDRESS when set and not empty, else
/// unix:path=$XDG_RUNTIME_DIR/bus when that socket exists. None otherwise, with `error` saying
/// what to check.
std::optional<std::string> sessionBusAddress(std::string& error);

/// A private connection to the session bus. Never launches a bus of its own: without an address
/// there is no connection, whatever DISPLAY says.
GObjectPtr<GDBusConnection> connectSessionBus(std::string& error);

}  // namespace wrenly::platform

#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "desktop-loader/session_bus_address.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// The message bus itself, for questions about names and their owners.
inline constexpr const char* kFreedesktopBusName = "org.freedesktop.DBus";
inline constexpr const char* kFreedesktopObjectPath = "/org/freedesktop/DBus";
inline constexpr const char* kFreedesktopInterface = "org.freedesktop.DBus";

/// A private connection to the session bus. Never launches a bus of its own: without an address
/// there is no connection, whatever DISPLAY says.
GObjectPtr<GDBusConnection> connectSessionBus(std::string& error);

/// Whether the failure of a call that the bus was to start the service for says that the bus
/// could not start it: its program would not run or ended (org.freedesktop.DBus.Error.Spawn.*), or
/// systemd refused or failed the unit that the activation file names (org.freedesktop.systemd1.*).
/// Must be asked before busCallFailure strips the error's D-Bus name.
bool activationFailed(const GError* failure);

/// Whether `sender`, the unique name that sent a message, owns the bus name `name` now: a signal of
/// a well-known service that another client sent to us directly is no signal of that service.
/// `knownOwner` is the owner as last found, compared first, so that the owner's messages cost no
/// call to the bus; it is updated when the bus names another owner.
bool senderOwnsName(GDBusConnection* connection, const char* name, const char* sender, std::string& knownOwner);

/// "STEP: MESSAGE" for a failed bus call, without the remote error's D-Bus name in the message.
std::string busCallFailure(const char* step, const GErrorPtr& failure);

}  // namespace wrenly

#pragma once

#include <gio/gio.h>

#include <string>

#include "system/glib_handles.hpp"

namespace wrenly::test {

/// A new client connection to the bus at the address, as any program of the session makes one;
/// none, with the reason, when the bus cannot be reached.
inline GObjectPtr<GDBusConnection> connectToBus(const std::string& address, std::string& error) {
    g_autoptr(GError) failure = nullptr;
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure));
    if (!connection) error = "cannot connect to the bus at " + address + ": " + failure->message;
    return connection;
}

}  // namespace wrenly::test

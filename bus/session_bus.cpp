/*
 * Opens the session bus connection and interprets what comes back over it: whether a service
 * failed to start, whether a signal's sender owns a name, and how a failed call is worded.
 */
#include "bus/session_bus.hpp"

namespace wrenly {

GObjectPtr<GDBusConnection> connectSessionBus(std::string& error) {
    std::optional<std::string> address = sessionBusAddress(error);
    if (!address) return nullptr;
    // Not g_bus_get: with no address it may autolaunch a bus (dbus-x11), which must never happen.
    GErrorPtr failure;
    // The message bus flag makes GLib send the initial Hello, without which the bus gives the
    // connection no unique name and takes no other calls.
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, GErrorSlot(failure)));
    if (!connection) error = "cannot connect to the session bus at " + *address + ": " + failure->message;
    return connection;
}

bool activationFailed(const GError* failure) {
    if (failure == nullptr) return false;
    // Null for an error that did not come from a remote peer, such as a local timeout; that is no
    // failed activation.
    GCharPtr name(g_dbus_error_get_remote_error(failure));
    return name && (g_str_has_prefix(name.get(), "org.freedesktop.DBus.Error.Spawn.") ||
                    g_str_has_prefix(name.get(), "org.freedesktop.systemd1."));
}

bool senderOwnsName(GDBusConnection* connection, const char* name, const char* sender, std::string& knownOwner) {
    if (sender == nullptr) return false;
    if (!knownOwner.empty() && knownOwner == sender) return true;
    GVariantPtr reply(g_dbus_connection_call_sync(connection, kFreedesktopBusName, kFreedesktopObjectPath,
                                                  kFreedesktopInterface, "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    // When the owner cannot be learned, the sender is refused and the remembered owner stays as it
    // was.
    if (!reply) return false;
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    // Stored even when the sender does not match. If ":1.9" sends while ":1.5" owns the name,
    // ":1.5" is remembered and its next message needs no call.
    knownOwner = owner;
    return knownOwner == sender;
}

std::string busCallFailure(const char* step, const GErrorPtr& failure) {
    // Changes the error in place, so its message loses the prefix for later readers too. The
    // failure must be set, as its message is read next.
    g_dbus_error_strip_remote_error(failure.get());
    return std::string(step) + ": " + failure->message;
}

}  // namespace wrenly

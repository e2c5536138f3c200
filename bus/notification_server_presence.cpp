/*
 * Finds out whether a notification server can be reached by asking the bus, not the server, in at
 * most two blocking calls. It asks first whether the name has an owner, and only if it has none
 * whether the bus can start a service for it. The two helpers return no value when the call itself
 * failed, which keeps "no" apart from "could not ask".
 */
#include "bus/notification_server_presence.hpp"

#include <optional>
#include <string_view>

#include "bus/session_bus.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

std::optional<bool> nameHasOwner(GDBusConnection* connection, const char* name, std::string& error) {
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection, kFreedesktopBusName, kFreedesktopObjectPath, kFreedesktopInterface, "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorSlot(failure)));
    if (!reply) {
        error = busCallFailure("cannot ask the session bus for the notification server", failure);
        return std::nullopt;
    }
    // g_variant_get writes a gboolean, which is as wide as an int, so a C++ bool must not be
    // passed here.
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

std::optional<bool> nameIsActivatable(GDBusConnection* connection, const char* name, std::string& error) {
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection, kFreedesktopBusName, kFreedesktopObjectPath, kFreedesktopInterface, "ListActivatableNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorSlot(failure)));
    if (!reply) {
        error = busCallFailure("cannot ask the session bus which services it can start", failure);
        return std::nullopt;
    }
    // The reply is a tuple whose only member is the array of names.
    GVariantPtr names(g_variant_get_child_value(reply.get(), 0));
    gsize count = g_variant_n_children(names.get());
    for (gsize index = 0; index < count; ++index) {
        GVariantPtr activatable(g_variant_get_child_value(names.get(), index));
        // The string belongs to the child value and is compared while activatable still holds it.
        if (std::string_view(g_variant_get_string(activatable.get(), nullptr)) == name) return true;
    }
    return false;
}

}  // namespace

bool notificationServerAvailable(GDBusConnection* connection, std::string& error) {
    std::optional<bool> owned = nameHasOwner(connection, kNotificationServerName, error);
    // The helper has already put the bus's failure into error.
    if (!owned) return false;
    if (*owned) return true;
    std::optional<bool> activatable = nameIsActivatable(connection, kNotificationServerName, error);
    if (!activatable) return false;
    // Both questions were answered with no, so no helper has set a message and it is written here.
    if (!*activatable) {
        error = std::string("no notification server on the session bus (nothing owns ") + kNotificationServerName +
                " and the bus has no service file for it)";
    }
    return *activatable;
}

}  // namespace wrenly

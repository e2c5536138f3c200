#include "desktop/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace wrenly {

std::optional<std::string> sessionBusAddress(std::string& error) {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        if (std::string_view(address).find("autolaunch:") != std::string_view::npos) {
            error = "no session bus (DBUS_SESSION_BUS_ADDRESS asks for a bus to be launched, which wrenly never does)";
            return std::nullopt;
        }
        return address;
    }
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDirectory == nullptr || *runtimeDirectory == '\0') {
        error = "no session bus (DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are empty)";
        return std::nullopt;
    }
    std::string socket = std::string(runtimeDirectory) + "/bus";
    struct stat status {};
    if (stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        error = "no session bus (DBUS_SESSION_BUS_ADDRESS is empty and " + socket + " is no socket)";
        return std::nullopt;
    }
    GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
    return std::string("unix:path=") + escaped.get();
}

GObjectPtr<GDBusConnection> connectSessionBus(std::string& error) {
    std::optional<std::string> address = sessionBusAddress(error);
    if (!address) return nullptr;
    // Not g_bus_get: with no address it may autolaunch a bus (dbus-x11), which must never happen.
    GErrorPtr failure;
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, GErrorSlot(failure)));
    if (!connection) error = "cannot connect to the session bus at " + *address + ": " + failure->message;
    return connection;
}

std::string busCallFailure(const char* step, const GErrorPtr& failure) {
    g_dbus_error_strip_remote_error(failure.get());
    return std::string(step) + ": " + failure->message;
}

}  // namespace wrenly

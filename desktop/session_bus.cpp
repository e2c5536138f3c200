/*
 * Finds the session bus from the environment or the user's runtime directory and connects to it
 * without ever launching one. An address goes through three sources in order, and the first that
 * is set decides: when it proves unusable, the search ends with an error instead of trying the
 * next. The last two functions sort and word the failures of calls made on a bus.
 */
#include "desktop/session_bus.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace wrenly {

namespace {

// Escaping keeps a path from being read as address syntax, where a comma separates keys and a
// semicolon separates addresses: "/tmp/a,b/bus" becomes "unix:path=/tmp/a%2Cb/bus".
std::string unixPathAddress(const std::string& socket) {
    GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
    return std::string("unix:path=") + escaped.get();
}

// The bus of a login session that this process is not part of (a cron job, a service): the one
// that the user's session manager keeps at USER_RUNTIME_ROOT/UID/bus.
std::optional<std::string> loginSessionBusAddress(const std::string& userRuntimeRoot, std::string& error) {
    uid_t user = geteuid();
    std::string socket = userRuntimeRoot + "/" + std::to_string(user) + "/bus";
    const std::string unset = "no session bus (DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are empty, and ";
    // lstat: the socket itself must be the user's, not a link that the user may not have made.
    struct stat status {};
    if (lstat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        error = unset + socket + " is no socket)";
        return std::nullopt;
    }
    // With effective user 1000, a socket at /run/user/1000/bus that belongs to user 0 is refused.
    if (status.st_uid != user) {
        error = unset + socket + " belongs to user " + std::to_string(status.st_uid) + ", not to user " +
                std::to_string(user) + ")";
        return std::nullopt;
    }
    return unixPathAddress(socket);
}

}  // namespace

std::optional<std::string> sessionBusAddress(std::string& error, const std::string& userRuntimeRoot) {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        // Searched for anywhere in the text, since an address may list alternatives separated by
        // semicolons: "unix:path=/x;autolaunch:" is refused as a whole.
        if (std::string_view(address).find("autolaunch:") != std::string_view::npos) {
            error = "no session bus (DBUS_SESSION_BUS_ADDRESS asks for a bus to be launched, which wrenly never does)";
            return std::nullopt;
        }
        return address;
    }
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDirectory == nullptr || *runtimeDirectory == '\0') return loginSessionBusAddress(userRuntimeRoot, error);
    std::string socket = std::string(runtimeDirectory) + "/bus";
    struct stat status {};
    if (stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        error = "no session bus (DBUS_SESSION_BUS_ADDRESS is empty and " + socket + " is no socket)";
        return std::nullopt;
    }
    return unixPathAddress(socket);
}

GObjectPtr<GDBusConnection> connectSessionBus(std::string& error) {
    std::optional<std::string> address = sessionBusAddress(error);
    if (!address) return nullptr;
    // Not g_bus_get: with no address it may autolaunch a bus (dbus-x11), which must never happen.
    GErrorPtr failure;
    // Blocks until the connection is authenticated. The message bus flag makes GIO register with
    // the bus, without which it could not route calls by name.
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, GErrorSlot(failure)));
    if (!connection) error = "cannot connect to the session bus at " + *address + ": " + failure->message;
    return connection;
}

// Call this before busCallFailure on the same error: for a name that GLib does not map, such as a
// systemd one, the name is read from the message prefix that busCallFailure strips. A local error
// has no remote name and gives false.
bool activationFailed(const GError* failure) {
    if (failure == nullptr) return false;
    GCharPtr name(g_dbus_error_get_remote_error(failure));
    return name && (g_str_has_prefix(name.get(), "org.freedesktop.DBus.Error.Spawn.") ||
                    g_str_has_prefix(name.get(), "org.freedesktop.systemd1."));
}

// Needs a non-null error and changes its message in place. "GDBus.Error:org.example.Busy: try
// later" with step "Notify" becomes "Notify: try later".
std::string busCallFailure(const char* step, const GErrorPtr& failure) {
    g_dbus_error_strip_remote_error(failure.get());
    return std::string(step) + ": " + failure->message;
}

}  // namespace wrenly

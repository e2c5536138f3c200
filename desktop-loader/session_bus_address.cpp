#include "desktop-loader/session_bus_address.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace wrenly {

namespace {

// As g_dbus_address_escape_value escapes a value: bytes other than letters, digits and -_/.\ as %XX.
std::string unixPathAddress(const std::string& socket) {
    std::string address = "unix:path=";
    for (unsigned char byte : socket) {
        bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     std::strchr("-_/.\\", byte) != nullptr;
        if (plain) {
            address += static_cast<char>(byte);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            address += escaped;
        }
    }
    return address;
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

}  // namespace wrenly

#include "desktop-client/desktop_application.hpp"

#include <cstdlib>

#include "desktop-client/launch_context.hpp"

namespace wrenly {
namespace {

// A D-Bus activation is sent from GLib's worker thread; the tool exits right after the click,
// so the message must be on the wire first. Only an explicit bus address is used: the tool
// never lets GLib launch a bus of its own.
void flushSessionBusIfConnected() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

}  // namespace

std::optional<DesktopApplication> DesktopApplication::find(const std::string& desktopEntryId) {
    std::string fileName = desktopEntryId + ".desktop";
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(fileName.c_str()));
    if (!info) return std::nullopt;
    return DesktopApplication(std::move(info));
}

bool DesktopApplication::activate(const std::optional<std::string>& activationToken, std::string& error) {
    GObjectPtr<GAppLaunchContext> context = clickLaunchContext(activationToken);
    GErrorPtr failure;
    bool launched = g_app_info_launch(G_APP_INFO(m_info.get()), nullptr, context.get(), GErrorSlot(failure));
    if (!launched) {
        error = failure ? failure->message : "unknown error";
        return false;
    }
    if (g_desktop_app_info_get_boolean(m_info.get(), "DBusActivatable")) flushSessionBusIfConnected();
    return true;
}

}  // namespace wrenly

#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/notification_server.hpp"

namespace wrenly {

/// Whether the bus has a notification server, or can start one for the first call. Fills `error`
/// with what is missing when not.
bool notificationServerAvailable(GDBusConnection* connection, std::string& error);

/// The client of the desktop's notification server (org.freedesktop.Notifications). Servers send
/// their ActionInvoked and NotificationClosed signals only to the connection that called Notify,
/// so one long-lived connection must make every call and listen.
class GdbusNotificationServer final : public NotificationServer {
public:
    /// The connection must outlive this object.
    explicit GdbusNotificationServer(GDBusConnection* connection);
    ~GdbusNotificationServer() override;
    GdbusNotificationServer(const GdbusNotificationServer&) = delete;
    GdbusNotificationServer& operator=(const GdbusNotificationServer&) = delete;

    void setListener(Listener* listener) override { m_listener = listener; }
    void notify(const UserNotification& notification, std::uint32_t replacesIdentifier, NotifyReply reply) override;
    void closeNotification(std::uint32_t serverIdentifier, CloseReply reply) override;

private:
    struct PendingNotify;
    static void capabilitiesReceived(GObject* source, GAsyncResult* result, gpointer data);
    static void notifyAnswered(GObject* source, GAsyncResult* result, gpointer data);
    static void closeAnswered(GObject* source, GAsyncResult* result, gpointer data);
    static void signalReceived(GDBusConnection* connection, const gchar* sender, const gchar* objectPath,
                               const gchar* interfaceName, const gchar* signalName, GVariant* parameters,
                               gpointer data);
    static void serverAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer data);
    static void serverVanished(GDBusConnection* connection, const gchar* name, gpointer data);
    void serverLeft();
    void sendNotify(std::unique_ptr<PendingNotify> pending);

    GDBusConnection* m_connection;
    Listener* m_listener = nullptr;
    guint m_signalSubscription = 0;
    guint m_serverWatch = 0;
    std::string m_serverOwner;  // the server's unique name, empty while none runs
    // The server's capabilities, asked for once per server instance.
    std::optional<std::set<std::string>> m_capabilities;
    std::vector<std::unique_ptr<PendingNotify>> m_waitingForCapabilities;
    bool m_capabilitiesRequested = false;
};

}  // namespace wrenly

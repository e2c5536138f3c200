#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/notification_server.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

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
    void notify(const Notification& notification, const std::optional<ServerCopy>& replacing,
                NotifyReply reply) override;
    void closeNotification(const ServerCopy& copy, CloseReply reply) override;

private:
    struct PendingNotify;
    struct Capabilities {
        std::string owner;  // the unique name of the server instance that told them
        std::set<std::string> names;
    };
    using MessageReply = std::function<void(GDBusMessage* reply, const GErrorPtr& failure)>;

    /// The unique name of the instance on this bus; none when the instance was on another bus.
    std::optional<std::string> uniqueNameOf(const ServerCopy& copy) const;
    void call(const std::string& destination, const char* method, GVariant* parameters, int timeoutMilliseconds,
              MessageReply done);
    static void callAnswered(GObject* source, GAsyncResult* result, gpointer data);
    void capabilitiesReceived(const std::string& destination, GDBusMessage* reply, const GErrorPtr& failure);
    void sendNotify(std::unique_ptr<PendingNotify> pending);
    static void signalReceived(GDBusConnection* connection, const gchar* sender, const gchar* objectPath,
                               const gchar* interfaceName, const gchar* signalName, GVariant* parameters,
                               gpointer data);
    static void serverAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer data);
    static void serverVanished(GDBusConnection* connection, const gchar* name, gpointer data);
    void serverLeft();

    GDBusConnection* m_connection;
    std::string m_busIdentifier;  // the bus's id (org.freedesktop.DBus.GetId): new with every bus
    Listener* m_listener = nullptr;
    guint m_signalSubscription = 0;
    guint m_serverWatch = 0;
    std::string m_serverOwner;   // the server's unique name, empty while none runs
    std::string m_signalSender;  // the server's unique name that sent the last signal taken
    // Whether the body takes markup and whether the server plays sounds depend on the server: asked
    // once per server instance, for every Notify that waits for them.
    std::optional<Capabilities> m_capabilities;
    std::map<std::string, std::vector<std::unique_ptr<PendingNotify>>> m_waitingForCapabilities;  // by destination
    GObjectPtr<GCancellable> m_cancellable;  // of every call and answer under way, cancelled when this goes
};

}  // namespace wrenly

#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "system/glib_handles.hpp"
#include "store/user_notification.hpp"

namespace wrenly {

/// Whether the bus has a notification server, or can start one for the first call. Fills `error`
/// with what is missing when not.
bool notificationServerAvailable(GDBusConnection* connection, std::string& error);

/// What the sender's desktop entry ("SENDER.desktop") says about it.
struct SenderEntry {
    std::string name;
    std::string icon;  // the entry's Icon value as written, empty when it has none
};

/// The sender's desktop entry, found by the XDG rules; none when it has no entry.
std::optional<SenderEntry> senderEntry(const std::string& sender);

enum class BodyMarkup { plain, escaped };

/// The arguments of one Notify call, apart from replaces_id and expire_timeout.
struct NotifyContent {
    std::string applicationName;
    std::string applicationIcon;
    std::string summary;
    std::string body;
    std::optional<std::string> desktopEntry;
    std::optional<std::string> soundName;  // a theme sound's name
    std::optional<std::string> soundFile;  // a sound given by its absolute path
};

/// Builds what the server is shown for a notification. The subtitle takes the body's first line;
/// with markup it is bold and every text is escaped, so that no text is ever taken for markup.
NotifyContent notifyContent(const UserNotification& notification, const std::optional<SenderEntry>& entry,
                            BodyMarkup markup);

/// Text with '&', '<' and '>' escaped for the body markup of the Desktop Notifications specification.
std::string escapeBodyMarkup(const std::string& text);

/// The client of the desktop's notification server (org.freedesktop.Notifications). Servers send
/// their ActionInvoked and NotificationClosed signals only to the connection that called Notify,
/// so one long-lived connection must make every call and listen.
class FreedesktopNotifications {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void notificationActionInvoked(std::uint32_t serverIdentifier, const std::string& actionKey) = 0;
        virtual void notificationClosed(std::uint32_t serverIdentifier, std::uint32_t reason) = 0;
        /// The server left the bus; whatever it showed is gone.
        virtual void notificationServerVanished() = 0;
    };

    struct Shown {
        std::uint32_t serverIdentifier = 0;
        bool serverPlaysSound = false;  // the server announces the "sound" capability
    };
    /// Exactly one of the two is set.
    using NotifyReply = std::function<void(std::optional<Shown> shown, const std::string& error)>;
    using CloseReply = std::function<void(const std::string& error)>;

    /// The listener must outlive this object.
    FreedesktopNotifications(GDBusConnection* connection, Listener& listener);
    ~FreedesktopNotifications();
    FreedesktopNotifications(const FreedesktopNotifications&) = delete;
    FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

    /// Shows the notification (replacing the server's notification `replacesIdentifier` when not 0);
    /// `reply` runs from the event loop once the server has answered.
    void notify(const UserNotification& notification, std::uint32_t replacesIdentifier, NotifyReply reply);

    void closeNotification(std::uint32_t serverIdentifier, CloseReply reply);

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
    Listener& m_listener;
    guint m_signalSubscription = 0;
    guint m_serverWatch = 0;
    std::string m_serverOwner;  // the server's unique name, empty while none runs
    // The server's capabilities, asked for once per server instance.
    std::optional<std::set<std::string>> m_capabilities;
    std::vector<std::unique_ptr<PendingNotify>> m_waitingForCapabilities;
    bool m_capabilitiesRequested = false;
};

}  // namespace wrenly

#pragma once

// What passes between clients and the notification server on a test's bus, watched as a bus
// monitor (org.freedesktop.DBus.Monitoring): the server's own account of what it shows and what
// it closed, for any server, including those that have no interface to ask.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/glib_handles.hpp"

namespace wrenly::test {

/// A notification as a server took it (or, for dunst, keeps it in its history).
struct ServerNotification {
    int id = 0;
    std::string applicationName;
    std::string summary;
    std::string body;  // as the client sent it: markup when the server announced body-markup
};

/// A Notify as a client sent it, with the id of the server's answer once it answered.
struct NotifyCall {
    std::string sender;  // the client's unique name
    std::uint32_t replacesIdentifier = 0;
    std::string summary;
    std::optional<std::uint32_t> shownAs;
    std::string applicationIcon;
    std::vector<std::string> actions;          // keys and labels, in turn
    std::map<std::string, std::string> hints;  // each value in GVariant's text form
    std::int32_t expireTimeout = 0;
};

class NotificationMonitor {
public:
    /// The NotificationClosed reason of a notification that the user dismissed.
    static constexpr unsigned kDismissed = 2;

    NotificationMonitor() = default;
    ~NotificationMonitor();
    NotificationMonitor(const NotificationMonitor&) = delete;
    NotificationMonitor& operator=(const NotificationMonitor&) = delete;

    /// Starts watching the bus at that address.
    bool start(const std::string& busAddress, std::string& error);

    /// What the server shows by its own account: each notification whose Notify it answered and
    /// that it has not reported closed, as last sent for its id, by id.
    std::vector<ServerNotification> shown() const;
    /// The notifications that it reported closed for that reason, in the order of its reports.
    std::vector<ServerNotification> closed(unsigned reason) const;
    /// Every Notify that a client sent, in order.
    std::vector<NotifyCall> notifyCalls() const;
    /// The ids that clients asked the server to close (CloseNotification), in order.
    std::vector<std::uint32_t> closeCalls() const;
    /// The calls that clients made to the bus itself and to the agent: caller and method, in order.
    std::vector<std::pair<std::string, std::string>> busAndAgentCalls() const;

    /// Forgets everything seen so far, as for a new test on the same bus.
    void clear();

private:
    // Runs on GDBus's worker thread for every message that the bus copies to us.
    static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data);
    void record(GDBusMessage* message);

    GObjectPtr<GDBusConnection> m_connection;
    std::string m_ownName;  // messages to it are the bus's answers to this monitor
    guint m_filter = 0;
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, guint32>, ServerNotification> m_calls;  // Notify by caller and serial
    std::map<int, ServerNotification> m_shown;
    std::vector<std::pair<unsigned, ServerNotification>> m_closed;
    std::vector<std::pair<std::pair<std::string, guint32>, NotifyCall>> m_notifyCalls;  // by caller and serial
    std::vector<std::uint32_t> m_closeCalls;
    std::vector<std::pair<std::string, std::string>> m_busAndAgentCalls;
};

}  // namespace wrenly::test

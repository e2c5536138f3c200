#pragma once

#include <gio/gio.h>

#include <functional>

#include "bus/centre_interface.hpp"

namespace wrenly {

/// Hears the agent's events (the Event signal of org.wrenly.NotificationCentre1) on a connection,
/// whichever agent sends them, one after the other as agents come and go, and only from the agent:
/// a signal that another client of the bus sends in its name is dropped. Subscribed from the
/// moment it is made, so that a call made on the same connection afterwards cannot outrun it;
/// events arrive from the thread-default main context of that moment.
class CentreEventSubscription {
public:
    using Heard = std::function<void(const CentreEvent& event)>;

    /// The connection must outlive the subscription.
    CentreEventSubscription(GDBusConnection* connection, Heard heard);
    ~CentreEventSubscription();
    CentreEventSubscription(const CentreEventSubscription&) = delete;
    CentreEventSubscription& operator=(const CentreEventSubscription&) = delete;

private:
    static void signalReceived(GDBusConnection* connection, const gchar* sender, const gchar* objectPath,
                               const gchar* interfaceName, const gchar* signalName, GVariant* parameters,
                               gpointer data);

    GDBusConnection* m_connection;
    Heard m_heard;
    guint m_subscription = 0;
    std::string m_agent;  // the unique name of the agent that sent the last event heard
};

}  // namespace wrenly

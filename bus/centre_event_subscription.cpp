#include "bus/centre_event_subscription.hpp"

#include <optional>

#include "bus/session_bus.hpp"

namespace wrenly {

CentreEventSubscription::CentreEventSubscription(GDBusConnection* connection, Heard heard)
    : m_connection(connection), m_heard(std::move(heard)) {
    // By the agent's well-known name: the bus matches it to whichever agent owns the name when it
    // sends, so the events of an agent started later arrive too.
    m_subscription = g_dbus_connection_signal_subscribe(m_connection, kCentreBusName, kCentreInterface,
                                                        kCentreEventSignal, kCentreObjectPath, nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, signalReceived, this, nullptr);
}

CentreEventSubscription::~CentreEventSubscription() {
    g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
}

void CentreEventSubscription::signalReceived(GDBusConnection* connection, const gchar* sender, const gchar*,
                                             const gchar*, const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<CentreEventSubscription*>(data);
    // Any client may send a signal to us directly, naming whatever interface it likes.
    if (!senderOwnsName(connection, kCentreBusName, sender, self->m_agent)) return;
    if (std::optional<CentreEvent> event = centreEventFrom(parameters)) self->m_heard(*event);
}

}  // namespace wrenly

/*
 * Shows and withdraws notifications by passing each request to the agent over one session bus
 * connection, and reports how a followed notification ends. Following has two sources, the agent's
 * events and the loss of the agent or the server from the bus, and both finish in followed(),
 * which tells the caller once. followNotification should come before the reply to present for the
 * same identifier, because that reply starts the watch on the two peers only if the identifier is
 * already the followed one.
 */
#include "desktop-client/presenter_freedesktop.hpp"

#include <string_view>
#include <utility>

#include "bus/notification_server_presence.hpp"
#include "bus/session_bus.hpp"
#include "store/centre_directory.hpp"

namespace wrenly {
namespace {

// The agent's events that end the following of a notification, and what each one means.
std::optional<NotificationOutcome> outcomeOf(const CentreEvent& event) {
    using Kind = NotificationOutcome::Kind;
    // An event that ends nothing, such as `shown`, leaves the switch and gives no outcome, so the
    // following goes on.
    switch (event.kind) {
        case CentreEvent::Kind::clicked:
            return NotificationOutcome{Kind::clicked, "", ""};
        case CentreEvent::Kind::action:
            // An action event that carries no label still ends the following, with an empty
            // action.
            return NotificationOutcome{Kind::action, event.action.value_or(""), ""};
        case CentreEvent::Kind::dismissed:
            return NotificationOutcome{Kind::dismissed, "", ""};
        case CentreEvent::Kind::expired:
            return NotificationOutcome{Kind::expired, "", ""};
        case CentreEvent::Kind::removed:
            return NotificationOutcome{Kind::removed, "", ""};
        case CentreEvent::Kind::delivered:
        case CentreEvent::Kind::shown:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<FreedesktopPresenter> FreedesktopPresenter::create(ServerCheck check, std::string& error) {
    GObjectPtr<GDBusConnection> connection = connectSessionBus(error);
    if (!connection) return nullptr;
    // With byDelivery a missing server is no error here; it shows up later, as the noServer
    // outcome of a present.
    if (check == ServerCheck::upFront && !notificationServerAvailable(connection.get(), error)) return nullptr;
    return std::unique_ptr<FreedesktopPresenter>(new FreedesktopPresenter(std::move(connection)));
}

// The agent client borrows the connection from the member, as the parameter has been moved from by
// then. This needs m_connection to be declared before m_agent, which also makes it outlive the
// client.
FreedesktopPresenter::FreedesktopPresenter(GObjectPtr<GDBusConnection> connection)
    : m_connection(std::move(connection)), m_agent(m_connection.get(), canonicalCentreDirectory()) {}

FreedesktopPresenter::~FreedesktopPresenter() {
    // The watches hold a bare pointer to this object, so they must end with it. An id of 0 means
    // that no watch was started.
    if (m_agentWatch != 0) g_bus_unwatch_name(m_agentWatch);
    if (m_serverWatch != 0) g_bus_unwatch_name(m_serverWatch);
}

void FreedesktopPresenter::present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                                   std::function<void(const Presentation& presentation)> reply) {
    // Capturing `this` relies on the agent client, a member, cancelling a call under way when it
    // is destroyed, so that the reply does not run afterwards.
    m_agent.present(identifier, replaced, [this, identifier, reply = std::move(reply)](const PresentResult& result) {
        using Outcome = Presentation::Outcome;
        if (result.serverIdentifier) {
            // Watching starts only once the notification is shown. Earlier, the agent might not
            // have been started yet, and its absence would be taken for a loss.
            if (identifier == m_followedIdentifier) watchPeers();
            reply({Outcome::shown, ""});
            return;
        }
        // Any reason other than the two below stays a plain failure, with the agent's error text.
        Outcome outcome = Outcome::failed;
        if (result.failure == PresentFailure::notInCentre) outcome = Outcome::notInCentre;
        if (result.failure == PresentFailure::noNotificationServer) outcome = Outcome::noServer;
        reply({outcome, result.error});
    });
}

bool FreedesktopPresenter::withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) {
    return m_agent.withdraw(removed, error);
}

void FreedesktopPresenter::withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed) {
    m_agent.withdrawWithoutAnswer(removed);
}

bool FreedesktopPresenter::withdrawClicked(const WithdrawnNotification& clicked,
                                           const std::optional<std::string>& action, std::string& error) {
    return m_agent.withdrawClicked(clicked, action, error);
}

bool FreedesktopPresenter::serverAvailable(std::string& error) {
    return notificationServerAvailable(m_connection.get(), error);
}

void FreedesktopPresenter::followNotification(std::int64_t identifier, const std::string& store, OutcomeReply ended) {
    // The identifier, store and callback are set before the subscription exists, because its
    // handler reads them.
    m_followedIdentifier = identifier;
    m_followedStore = store;
    m_followEnded = std::move(ended);
    m_events = std::make_unique<CentreEventSubscription>(m_connection.get(), [this](const CentreEvent& event) {
        // The subscription also brings events of other notifications, which must not end this one.
        if (event.identifier != m_followedIdentifier) return;
        // An agent of an earlier version tells no store; one that does names exactly one.
        if (!event.store.empty() && !m_followedStore.empty() && event.store != m_followedStore) return;
        if (std::optional<NotificationOutcome> outcome = outcomeOf(event)) followed(*outcome);
    });
}

void FreedesktopPresenter::watchPeers() {
    // Each watch tells at once when its name has no owner by now.
    m_agentWatch = g_bus_watch_name_on_connection(m_connection.get(), kCentreBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  nullptr, peerVanished, this, nullptr);
    m_serverWatch = g_bus_watch_name_on_connection(m_connection.get(), kNotificationServerName,
                                                   G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, peerVanished, this, nullptr);
}

void FreedesktopPresenter::peerVanished(GDBusConnection*, const gchar* name, gpointer data) {
    auto* self = static_cast<FreedesktopPresenter*>(data);
    // Compares the characters, not the pointers, to tell which of the two watched names has gone,
    // as both watches share this function.
    std::string who = std::string_view(name) == kCentreBusName ? "the notification agent" : "the notification server";
    self->followed({NotificationOutcome::Kind::lost, "", who + " (" + name + ") left the session bus"});
}

void FreedesktopPresenter::followed(const NotificationOutcome& outcome) {
    // Emptying the member before the call makes the first end the only one told. If a click is
    // reported and the agent then leaves the bus, the second call finds no callback and returns.
    OutcomeReply ended = std::exchange(m_followEnded, nullptr);
    if (!ended) return;
    ended(outcome);
}

}  // namespace wrenly

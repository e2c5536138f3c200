/*
 * Joins the presenter interface to the agent over one session bus connection, which is opened
 * before the presenter exists, so a constructed presenter has a connection. Requests go to the
 * agent unchanged, and its results come back translated into presentation outcomes.
 */
#include "desktop/presenter_freedesktop.hpp"

#include "desktop/notification_server_gdbus.hpp"
#include "desktop/session_bus.hpp"
#include "store/centre_directory.hpp"

namespace wrenly {

std::unique_ptr<FreedesktopPresenter> FreedesktopPresenter::create(ServerCheck check, std::string& error) {
    GObjectPtr<GDBusConnection> connection = connectSessionBus(error);
    if (!connection) return nullptr;
    if (check == ServerCheck::upFront && !notificationServerAvailable(connection.get(), error)) return nullptr;
    return std::unique_ptr<FreedesktopPresenter>(new FreedesktopPresenter(std::move(connection)));
}

// The agent is built from the raw connection pointer, so m_connection must stay declared before
// m_agent: it is then initialised first and destroyed last.
FreedesktopPresenter::FreedesktopPresenter(GObjectPtr<GDBusConnection> connection)
    : m_connection(std::move(connection)), m_agent(m_connection.get(), canonicalCentreDirectory()) {}

void FreedesktopPresenter::present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                                   std::function<void(const Presentation& presentation)> reply) {
    m_agent.present(identifier, replaced, [reply = std::move(reply)](const AgentService::PresentResult& result) {
        using Outcome = Presentation::Outcome;
        if (result.serverIdentifier) {
            reply({Outcome::shown, ""});
            return;
        }
        // A server identifier alone means shown. Without one, a failure that matches neither case
        // below stays failed, with the agent's error text passed on.
        Outcome outcome = Outcome::failed;
        if (result.failure == PresentFailure::notInCentre) outcome = Outcome::notInCentre;
        if (result.failure == PresentFailure::noNotificationServer) outcome = Outcome::noServer;
        reply({outcome, result.error});
    });
}

bool FreedesktopPresenter::withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) {
    return m_agent.withdraw(removed, error);
}

}  // namespace wrenly

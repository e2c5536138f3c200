/*
 * Tries a delivery over the agent's socket first and hands it to the bus presenter when the socket
 * gives no answer or the agent is ending. Each method that needs the bus gets it from
 * busPresenter(), which drops the socket client for good, so even a server check moves later
 * deliveries to the bus. The socket path calls `reply` before present() returns.
 */
#include "desktop-loader/socket_first_presenter.hpp"

#include <utility>

#include "desktop-loader/desktop_module.hpp"

namespace wrenly {

NotificationPresenter* SocketFirstPresenter::busPresenter(std::string& unavailable) {
    if (!m_busPresenterMade) {
        // Set before the attempt, so that a failure is final too: later calls get no second try,
        // only the null presenter and the reason kept in m_busUnavailable.
        m_busPresenterMade = true;
        m_agent.reset();
        const DesktopModule* module = desktopModule(m_busUnavailable);
        if (module != nullptr) m_busPresenter = module->makePresenter(m_mode, m_busUnavailable);
    }
    if (!m_busPresenter) unavailable = m_busUnavailable;
    return m_busPresenter.get();
}

void SocketFirstPresenter::present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                                   std::function<void(const Presentation& presentation)> reply) {
    using Outcome = Presentation::Outcome;
    if (m_agent) {
        SocketMessage answer;
        std::string error;
        switch (m_agent->present(identifier, replaced, answer, error)) {
            case AgentSocketClient::Answer::failed:
                // A failure ends the delivery here, without a try over the bus, and m_agent stays
                // for the next call.
                reply({Outcome::failed, error});
                return;
            case AgentSocketClient::Answer::none:
                break;
            case AgentSocketClient::Answer::answered:
                if (answer.kind == SocketMessageKind::shown) {
                    reply({Outcome::shown, ""});
                    return;
                }
                // The same texts as the bus's errors give.
                switch (answer.refusal) {
                    case SocketRefusal::ending:
                        break;  // the next agent, which the bus starts, gets the call
                    case SocketRefusal::notInCentre:
                        reply({Outcome::notInCentre, answer.text});
                        return;
                    case SocketRefusal::noNotificationServer:
                        reply({Outcome::noServer, answer.text});
                        return;
                    case SocketRefusal::otherCentre:
                        reply({Outcome::failed, answer.text});
                        return;
                    case SocketRefusal::failed:
                        reply({Outcome::failed, "the notification agent failed: " + answer.text});
                        return;
                }
                // Reached only from `ending`, as the other refusals return. If delivery 7 is
                // refused so, it goes on to the bus below, and delivery 8 finds m_agent empty and
                // skips the socket.
                break;
        }
    }
    std::string unavailable;
    NotificationPresenter* bus = busPresenter(unavailable);
    if (bus == nullptr) {
        reply({Outcome::noServer, unavailable});
        return;
    }
    // `reply` is still whole here: each path above that called it has returned, so it is never
    // called twice.
    bus->present(identifier, replaced, std::move(reply));
}

bool SocketFirstPresenter::withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) {
    // `error` is written by busPresenter() only when there is no bus presenter; otherwise the
    // presenter's own withdraw() reports through it.
    NotificationPresenter* bus = busPresenter(error);
    return bus != nullptr && bus->withdraw(removed, error);
}

void SocketFirstPresenter::withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed) {
    // A false result from the socket falls through to the bus, which also retires the socket.
    if (m_agent && m_agent->withdrawWithoutAnswer(removed)) return;
    std::string ignored;
    if (NotificationPresenter* bus = busPresenter(ignored)) bus->withdrawWithoutAnswer(removed);
}

bool SocketFirstPresenter::withdrawClicked(const WithdrawnNotification& clicked,
                                           const std::optional<std::string>& action, std::string& error) {
    NotificationPresenter* bus = busPresenter(error);
    return bus != nullptr && bus->withdrawClicked(clicked, action, error);
}

bool SocketFirstPresenter::serverAvailable(std::string& error) {
    NotificationPresenter* bus = busPresenter(error);
    return bus != nullptr && bus->serverAvailable(error);
}

void SocketFirstPresenter::followNotification(std::int64_t identifier, const std::string& store,
                                              OutcomeReply ended) {
    std::string unavailable;
    if (NotificationPresenter* bus = busPresenter(unavailable)) {
        bus->followNotification(identifier, store, std::move(ended));
        return;
    }
    // Without a bus presenter `ended` is called at once, before this method returns, so the caller
    // is not left waiting for an outcome.
    ended({NotificationOutcome::Kind::lost, "", unavailable});
}

}  // namespace wrenly

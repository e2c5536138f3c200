#pragma once

#include <memory>
#include <string>

#include "desktop-loader/agent_socket_client.hpp"
#include "desktop-loader/presenter.hpp"

namespace wrenly {

/// Presents through a running agent's local socket, and goes through the bus (the desktop module's
/// presenter, loaded at its first use) for everything else: when the agent closes the socket
/// without an answer or is ending, and for what the socket does not carry (withdrawals with an
/// answer, clicks, a server check, the following of a notification). Once the bus is in use, every
/// call goes through it, so that one run speaks to one agent through one way.
class SocketFirstPresenter final : public NotificationPresenter {
public:
    SocketFirstPresenter(std::unique_ptr<AgentSocketClient> agent, PresenterMode mode)
        : m_agent(std::move(agent)), m_mode(mode) {}

    void present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                 std::function<void(const Presentation& presentation)> reply) override;
    bool withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) override;
    void withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed) override;
    bool withdrawClicked(const WithdrawnNotification& clicked, const std::optional<std::string>& action,
                         std::string& error) override;
    bool serverAvailable(std::string& error) override;
    void followNotification(std::int64_t identifier, const std::string& store, OutcomeReply ended) override;

private:
    /// The module's presenter, made at the first call; none when the module cannot make one, and
    /// `unavailable` then says why.
    NotificationPresenter* busPresenter(std::string& unavailable);

    std::unique_ptr<AgentSocketClient> m_agent;  // none once the bus is in use
    PresenterMode m_mode;
    bool m_busPresenterMade = false;
    std::unique_ptr<NotificationPresenter> m_busPresenter;
    std::string m_busUnavailable;
};

}  // namespace wrenly

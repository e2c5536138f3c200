#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker_configuration.hpp"
#include "desktop-loader/broker_connection.hpp"
#include "desktop-loader/presenter.hpp"

namespace wrenly {

/// This user's broker configuration, read once per run: none when no file is there, an error
/// when it is there but cannot be used.
const tl::expected<std::optional<BrokerConfiguration>, std::string>& brokerConfiguration();

/// The configured broker when a run in automatic mode may publish to it: none when no file is
/// there, and none when it cannot be used, which is then logged once for the run.
const BrokerConfiguration* brokerForAutomaticMode();

/// Shows this machine's notifications on a desktop elsewhere through an MQTT broker: each delivery
/// is published (QoS 1, with an expiry) on this machine's post topic as a request of the desktop's
/// remote protocol, and counts as shown once the broker acknowledges it; the desktop, which may be
/// away meanwhile, keeps its own copy under this machine's broker user. A refusal by the broker
/// fails the delivery; no broker within kAnswerSeconds is Outcome::noServer.
class BrokerPresenter final : public NotificationPresenter {
public:
    explicit BrokerPresenter(BrokerConfiguration configuration);

    void present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                 std::function<void(const Presentation& presentation)> reply) override;
    /// Nothing of this machine's is on a screen here: the desktop replaces the group itself.
    bool withdraw(const std::vector<WithdrawnNotification>&, std::string&) override { return true; }
    void withdrawWithoutAnswer(const std::vector<WithdrawnNotification>&) override {}
    bool withdrawClicked(const WithdrawnNotification&, const std::optional<std::string>&, std::string&) override {
        return true;
    }
    /// The broker keeps a post for the desktop, and the outcome for this machine: always.
    bool serverAvailable(std::string&) override { return true; }
    /// Asks for the outcome with the post's response topic and correlation data.
    void followNotification(std::int64_t identifier, const std::string& store, OutcomeReply ended) override;
    /// Publishes a withdrawal of this machine's notifications of the group (none: every one),
    /// waiting for the broker's answer.
    bool withdrawGroup(const std::optional<std::string>& group, std::string& error) override;
    bool publishesThroughBroker() const override { return true; }

    /// How long the broker may take to be reached and to acknowledge.
    static constexpr std::uint32_t kAnswerSeconds = 5;

private:
    /// The connection, opened at the first publication; none with the reason when it cannot be.
    BrokerConnection* connection(std::string& error);
    void publish(const std::string& payload, std::uint32_t expirySeconds, bool withReply,
                 std::function<void(BrokerConnection::Answer answer, const std::string& reason)> answered);
    void replyArrived(const std::optional<std::string>& payload, const std::string& reason);

    BrokerConfiguration m_configuration;
    std::string m_clientKey;  // this run's random UUID, in the client id
    std::unique_ptr<BrokerConnection> m_connection;
    OutcomeReply m_ended;  // of the notification followed, until its outcome arrives
};

}  // namespace wrenly

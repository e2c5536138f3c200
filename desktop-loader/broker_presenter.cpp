/*
 * Delivers stored notifications and group withdrawals as JSON requests published to the configured
 * broker, and takes the broker's acknowledgement as the result. present and withdrawGroup both go
 * through publish, which opens the connection at first use. To learn how a notification ended,
 * followNotification must come before present: the function it keeps in m_ended makes present ask
 * for a reply and await it once the post is accepted. replyArrived then reads that reply and
 * passes the outcome on.
 */
#include "desktop-loader/broker_presenter.hpp"

#include <glib.h>

#include <utility>

#include "broker/broker_topics.hpp"
#include "desktop-loader/remote_request.hpp"
#include "system/glib_handles.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

// How long the broker keeps a post or a withdrawal for an absent desktop, unless the notification
// says how long it is shown.
constexpr std::uint32_t kDayInSeconds = 86400;
// The most that the desktop takes in one request.
constexpr std::size_t kMostPayloadBytes = 64 * 1024;

std::string randomUuid() {
    GCharPtr uuid(g_uuid_string_random());
    return uuid.get();
}

}  // namespace

// Tells three states apart: an error, no configuration, and a configuration. The file is read at
// the first call, so later changes to it have no effect on this run.
const tl::expected<std::optional<BrokerConfiguration>, std::string>& brokerConfiguration() {
    static const tl::expected<std::optional<BrokerConfiguration>, std::string> configuration =
        readBrokerConfiguration();
    return configuration;
}

const BrokerConfiguration* brokerForAutomaticMode() {
    const auto& configuration = brokerConfiguration();
    // The first test rules out the error, the second an absent configuration. The pointer leads
    // into the static value and stays valid for the rest of the run.
    if (configuration) return *configuration ? &**configuration : nullptr;
    static bool logged = false;
    // std::exchange gives back the old value, so only the first call sees false and logs.
    if (!std::exchange(logged, true)) logFailure("%s", {configuration.error()});
    return nullptr;
}

BrokerPresenter::BrokerPresenter(BrokerConfiguration configuration)
    : m_configuration(std::move(configuration)), m_clientKey(randomUuid()) {}

BrokerConnection* BrokerPresenter::connection(std::string& error) {
    // A failed open leaves m_connection empty, so the next publication tries again.
    if (!m_connection) m_connection = BrokerConnection::open(m_configuration, "wrenly-notifier-" + m_clientKey, error);
    return m_connection.get();
}

// `answered` has two ways to run: before this returns when no connection can be opened, and
// otherwise through the connection's own callback. Callers must cope with both.
void BrokerPresenter::publish(const std::string& payload, std::uint32_t expirySeconds, bool withReply,
                              std::function<void(BrokerConnection::Answer answer, const std::string& reason)> answered) {
    std::string error;
    BrokerConnection* opened = connection(error);
    if (opened == nullptr) {
        answered(BrokerConnection::Answer::failed, error);
        return;
    }
    BrokerConnection::Publication publication;
    publication.topic = postTopic(m_configuration.topicPrefix, m_configuration.username);
    publication.payload = payload;
    publication.expirySeconds = expirySeconds;
    if (withReply) {
        // One UUID serves as correlation data and as part of the reply topic, so each post that
        // wants a reply names its own topic.
        publication.correlationData = randomUuid();
        publication.responseTopic =
            replyTopic(m_configuration.topicPrefix, m_configuration.username, publication.correlationData);
    }
    opened->publish(publication, kAnswerSeconds, std::move(answered));
}

// Calls `reply` before returning when the delivery cannot be read or is too large; otherwise the
// broker's answer decides.
void BrokerPresenter::present(std::int64_t identifier, const std::vector<WithdrawnNotification>&,
                              std::function<void(const Presentation& presentation)> reply) {
    Presentation failure;
    const std::optional<Notification> stored = storedDelivery(identifier, failure);
    if (!stored) {
        reply(failure);
        return;
    }
    nlohmann::json request = postRequest(*stored);
    // For the desktop to drop a copy that the broker delivers twice.
    request["uuid"] = randomUuid();
    const std::string payload = requestText(std::move(request));
    // Measured on the finished text, with the uuid in it, since that is what gets sent. Exactly
    // 65536 bytes still pass.
    if (payload.size() > kMostPayloadBytes) {
        reply({Presentation::Outcome::failed, "it is larger than the desktop takes (64 KiB as sent)"});
        return;
    }
    // A notification shown for a while is of no use to a desktop that comes back after it; one that
    // stays until dealt with is kept as long as a post without a timeout.
    const std::uint32_t expiry =
        stored->displaySeconds && *stored->displaySeconds > 0 ? *stored->displaySeconds : kDayInSeconds;
    // A notification shown for 30 seconds expires at the broker after 30; one with 0 or no display
    // time after 86400. A reply is requested only if m_ended is already set here.
    publish(payload, expiry, static_cast<bool>(m_ended),
            [this, reply](BrokerConnection::Answer answer, const std::string& reason) {
                using Answer = BrokerConnection::Answer;
                switch (answer) {
                    case Answer::accepted:
                        // The wait is set up before `reply` runs, so it is in place whatever the
                        // caller does next. Without m_ended the post had no response topic and
                        // there is nothing to wait for.
                        if (m_ended) {
                            m_connection->awaitReply(
                                [this](const std::optional<std::string>& payload, const std::string& ended) {
                                    replyArrived(payload, ended);
                                });
                        }
                        reply({Presentation::Outcome::shown, ""});
                        return;
                    case Answer::refused:
                        reply({Presentation::Outcome::failed, reason});
                        return;
                    // Kept apart from the other failures as noServer, so that the caller can tell
                    // a broker that was not reached from one that refused.
                    case Answer::unreachable:
                        reply({Presentation::Outcome::noServer, reason});
                        return;
                    case Answer::failed:
                        reply({Presentation::Outcome::failed, reason});
                        return;
                }
            });
}

void BrokerPresenter::replyArrived(const std::optional<std::string>& payload, const std::string& reason) {
    // Emptied first, so an outcome is handed on at most once and the function may follow another
    // notification.
    OutcomeReply ended = std::exchange(m_ended, nullptr);
    if (!ended) return;
    // Both steps can come up empty: the payload may not be a readable answer, or the answer may
    // hold no outcome. Either way, as with no payload, the notification is reported as lost, with
    // a reason that tells the cases apart.
    std::optional<nlohmann::json> answer = payload ? readAnswer(*payload) : std::nullopt;
    std::optional<NotificationOutcome> outcome = answer ? outcomeOf(*answer) : std::nullopt;
    if (outcome) {
        ended(*outcome);
    } else {
        ended({NotificationOutcome::Kind::lost, "",
               payload ? "the desktop answered through the broker with something else than an outcome" : reason});
    }
}

// One run delivers one notification: the reply that comes is its own.
void BrokerPresenter::followNotification(std::int64_t, const std::string&, OutcomeReply ended) {
    m_ended = std::move(ended);
}

// Blocks until the broker's answer is there. Other sources of the default main context may run
// meanwhile, so callers must expect their callbacks during this call.
bool BrokerPresenter::withdrawGroup(const std::optional<std::string>& group, std::string& error) {
    nlohmann::json request = withdrawRequest(group);
    request["uuid"] = randomUuid();
    std::optional<std::pair<BrokerConnection::Answer, std::string>> answer;
    // The lambda writes to a local by reference, which holds only because this method does not
    // return before the answer is set. If the connection cannot be opened, it is set at once and
    // the loop below does not run.
    publish(requestText(std::move(request)), kDayInSeconds, false,
            [&answer](BrokerConnection::Answer given, const std::string& reason) { answer.emplace(given, reason); });
    // A removal runs before the main loop does: the loop's context is run here until the answer.
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    if (answer->first == BrokerConnection::Answer::accepted) return true;
    error = answer->second;
    return false;
}

}  // namespace wrenly

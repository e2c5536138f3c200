/*
 * Keeps an MQTT session to the broker, turns each message on a machine's post topic into a call on
 * RemotePosts, and publishes the outcome back when the message asked for one. connect() hands the
 * blocking attempt to a worker thread. connectEnded() gives the client back to the main loop,
 * where the library's callbacks then run. A failed attempt or a disconnection leads to
 * tryAgainLater(), which calls connect() again after a growing wait. m_connecting, m_connected and
 * m_lost steer this cycle: they decide what is logged, how the destructor leaves the client, and
 * whether a reply is sent now or held in m_unsent.
 */
#include "agent/broker_subscription.hpp"

#include <cerrno>
#include <utility>

#include "agent/main_loop_call.hpp"
#include "agent/remote_protocol.hpp"
#include "broker/broker_topics.hpp"
#include "broker/mosquitto_client.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

// The broker keeps the desktop's session, its subscription and the posts for it this long while
// the desktop is away: a laptop closed over a long weekend still gets them.
constexpr std::uint32_t kSessionExpirySeconds = 604'800;
// An outcome waits on the broker for its machine this long.
constexpr std::uint32_t kReplyExpirySeconds = 86'400;
constexpr int kKeepAliveSeconds = 60;
// The wait doubles from the first value up to the longest: 1, 2, 4, 8, 16, 32, then 60 seconds,
// since 64 is capped.
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLongestRetry{60};
// Per machine: a backlog of this many is taken at once, then this many a second.
constexpr double kFloodBurst = 200;
constexpr double kFloodPerSecond = 20;
// UUIDs remembered per machine, to know a copy that the broker delivers again.
constexpr std::size_t kRememberedUuids = 1024;
// Replies held while the broker is away; beyond it they are dropped, with one log entry each.
constexpr std::size_t kMostUnsentReplies = 1024;
constexpr int kRefusedSubscription = 0x80;  // a SUBACK's reason codes from here on refuse

// The library hands out property strings and binary data as malloc'd copies, so they must go back
// through free and not delete.
struct MallocFree {
    void operator()(void* memory) const { free(memory); }
};

}  // namespace

/// One connection attempt, on its worker thread: it holds the client so that the client outlives
/// a subscription that ends meanwhile.
struct BrokerSubscription::ConnectAttempt {
    std::shared_ptr<struct mosquitto> client;
    std::string host;
    int port = 0;
    MosquittoPropertiesPtr properties;
    int result = MOSQ_ERR_SUCCESS;
    // errno belongs to a thread, so the worker's value is carried over to the main thread here.
    int error = 0;  // errno after the attempt, for MOSQ_ERR_ERRNO
};

// A broker finds a kept session by its client id, so a changed prefix would leave the old session
// and its waiting posts behind. User "desk" gives "wrenly-centre-desk".
std::string BrokerSubscription::clientId(const std::string& username) { return "wrenly-centre-" + username; }

std::unique_ptr<BrokerSubscription> BrokerSubscription::start(const BrokerConfiguration& configuration,
                                                              RemotePosts& posts, std::string& error) {
    // Made before the client, because the client takes this pointer as the data of its callbacks.
    // If the client then fails, m_client is still null and the destructor has nothing to
    // disconnect.
    auto subscription = std::make_unique<BrokerSubscription>(Starting{}, configuration, posts);
    MosquittoPtr client =
        newMosquittoClient(clientId(configuration.username), BrokerSession::kept, subscription.get(), error);
    if (!client || !applyBrokerConfiguration(client.get(), configuration, error)) {
        error = "Cannot take posts through the broker of " + configuration.path + ": " + error;
        return nullptr;
    }
    // All callbacks are in place before connect(), so the answer to the first CONNECT finds its
    // handler.
    mosquitto_connect_v5_callback_set(client.get(), connected);
    mosquitto_disconnect_v5_callback_set(client.get(), disconnected);
    mosquitto_subscribe_v5_callback_set(client.get(), subscribed);
    mosquitto_message_v5_callback_set(client.get(), messageArrived);
    subscription->m_client = std::shared_ptr<struct mosquitto>(client.release(), MosquittoDestroy{});
    subscription->connect();
    return subscription;
}

BrokerSubscription::BrokerSubscription(Starting, const BrokerConfiguration& configuration, RemotePosts& posts)
    : m_configuration(configuration),
      m_posts(posts),
      m_floodLimit(kFloodBurst, kFloodPerSecond),
      m_redelivered(kRememberedUuids) {}

// Cancels first, so that a connectEnded() still to come returns before it touches this object.
// What follows depends on who is using the client: a worker thread that is connecting it, or the
// main loop.
BrokerSubscription::~BrokerSubscription() {
    g_cancellable_cancel(m_cancellable.get());
    if (!m_client) return;
    if (m_connecting) {
        // The attempt's thread holds the client and lets it go; nothing calls back here.
        mosquitto_user_data_set(m_client.get(), nullptr);
        return;
    }
    // Nothing calls back from here on, a disconnection that this asks for included.
    mosquitto_user_data_set(m_client.get(), nullptr);
    // The DISCONNECT carries no properties, so the session expiry given at CONNECT stays in force
    // and the broker keeps the session.
    if (m_connected) mosquitto_disconnect_v5(m_client.get(), MQTT_RC_NORMAL_DISCONNECTION, nullptr);
}

std::string BrokerSubscription::brokerName() const {
    return m_configuration.host + ":" + std::to_string(m_configuration.port);
}

void BrokerSubscription::connect() {
    m_retry.reset();
    // The main loop leaves the client alone while its thread connects it.
    m_loop.reset();
    // Stays set until connectEnded(). Meanwhile reply() only queues, and the destructor must not
    // disconnect a client that the worker is using.
    m_connecting = true;
    // The attempt has its own copies of host and port and its own share of the client, so the
    // worker never reads the subscription, which may be destroyed while it blocks.
    auto attempt = std::make_unique<ConnectAttempt>();
    attempt->client = m_client;
    attempt->host = m_configuration.host;
    attempt->port = m_configuration.port;
    mosquitto_property* properties = nullptr;
    // In MQTT v5 a session without this property ends with its connection, and posts made while
    // the desktop is away would be lost. 604,800 seconds are 7 days.
    mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpirySeconds);
    attempt->properties.reset(properties);
    // The task holds its own reference to the cancellable, while `this` is passed as a bare
    // pointer. connectEnded() therefore has to ask the cancellable before it uses the pointer.
    GObjectPtr<GTask> task(g_task_new(nullptr, m_cancellable.get(), connectEnded, this));
    // The task owns the attempt from here and deletes it when the task itself is freed, which also
    // drops the worker's share of the client.
    g_task_set_task_data(task.get(), attempt.release(),
                         [](gpointer data) { delete static_cast<ConnectAttempt*>(data); });
    g_task_run_in_thread(task.get(), connectThread);
}

void BrokerSubscription::connectThread(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* attempt = static_cast<ConnectAttempt*>(data);
    // Blocks on DNS, TCP and the sending of CONNECT; the CONNACK is read on the main loop.
    attempt->result = mosquitto_connect_bind_v5(attempt->client.get(), attempt->host.c_str(), attempt->port,
                                                kKeepAliveSeconds, nullptr, attempt->properties.get());
    // Read straight after the attempt, before another call on this thread can change it.
    attempt->error = errno;
    // Returns TRUE even when the attempt failed: the real result travels in the attempt, where
    // connectEnded() reads it.
    g_task_return_boolean(task, TRUE);
}

void BrokerSubscription::connectEnded(GObject*, GAsyncResult* result, gpointer data) {
    GTask* task = G_TASK(result);
    if (g_cancellable_is_cancelled(g_task_get_cancellable(task))) return;  // the subscription is gone
    auto* subscription = static_cast<BrokerSubscription*>(data);
    auto* attempt = static_cast<ConnectAttempt*>(g_task_get_task_data(task));
    subscription->m_connecting = false;
    subscription->m_loop = std::make_unique<MosquittoMainLoop>(subscription->m_client.get());
    if (attempt->result != MOSQ_ERR_SUCCESS) {
        // Puts the worker's errno back on this thread for the text of MOSQ_ERR_ERRNO.
        errno = attempt->error;
        // Once lost, the loss was told; each attempt that fails until it is back is not.
        if (!subscription->m_lost) {
            subscription->logRefusalOnce("Cannot reach the broker at " + subscription->brokerName() + ": " +
                                         mosquittoErrorText(attempt->result) + "; trying again in the background");
        }
        subscription->tryAgainLater();
        return;
    }
    // Success so far means only that CONNECT was sent. Whether the broker accepts it is told
    // later, through connected().
    subscription->m_loop->followClient();
}

// Waits for the current back-off and then doubles it for the next time. Only an accepted
// connection sets it back to 1 second, so a broker that keeps refusing the password is asked less
// and less often.
void BrokerSubscription::tryAgainLater() {
    m_retry = runOnMainLoop([this] { connect(); }, m_backOff);
    m_backOff = std::min(m_backOff * 2, kLongestRetry);
}

void BrokerSubscription::connected(struct mosquitto*, void* data, int reasonCode, int, const mosquitto_property*) {
    if (data == nullptr) return;
    auto* subscription = static_cast<BrokerSubscription*>(data);
    const BrokerConfiguration& configuration = subscription->m_configuration;
    if (reasonCode != 0) {
        // The broker closes the connection next, and the subscription tries again from there.
        subscription->logRefusalOnce("The broker at " + subscription->brokerName() + " refused the connection of user " +
                                     configuration.username + ": " + reasonCodeText(reasonCode) +
                                     " (check username and password in " + configuration.path +
                                     " and the broker's password file)");
        return;
    }
    // Must be set before the held replies go out below, or reply() would put them back in the
    // queue.
    subscription->m_connected = true;
    subscription->m_backOff = kFirstRetry;
    // True after a loss or a logged refusal, so a first connection that succeeds at once logs
    // nothing.
    if (subscription->m_lost || !subscription->m_lastRefusal.empty()) {
        logNotice("Connected to the broker at %s again.", {subscription->brokerName()});
    }
    subscription->m_lost = false;
    subscription->m_lastRefusal.clear();
    std::string filter = postSubscription(configuration.topicPrefix);
    // Asked for at every connection, even when the broker kept the session: the same filter
    // replaces the existing subscription and does not add a second one. The 1 is the QoS.
    int result = mosquitto_subscribe_v5(subscription->m_client.get(), nullptr, filter.c_str(), 1, 0, nullptr);
    if (result != MOSQ_ERR_SUCCESS) {
        logFailure("Cannot subscribe to %s on the broker at %s: %s",
                   {filter, subscription->brokerName(), mosquittoErrorText(result)});
    }
    // The queue is emptied before the loop starts, so a reply() that queues again adds to a fresh
    // vector and not to the one being walked. Replies go out in the order they were held.
    for (auto& [responder, line] : std::exchange(subscription->m_unsent, {})) subscription->reply(responder, line);
}

void BrokerSubscription::disconnected(struct mosquitto*, void* data, int reasonCode, const mosquitto_property*) {
    if (data == nullptr) return;
    auto* subscription = static_cast<BrokerSubscription*>(data);
    // The old value tells a lost connection from one that was never accepted.
    bool wasConnected = std::exchange(subscription->m_connected, false);
    if (wasConnected && !subscription->m_lost) {
        logWarning("Lost the connection to the broker at %s (%s); trying again in the background.",
                   {subscription->brokerName(), mosquittoErrorText(reasonCode)});
    }
    // Once set, it survives the failed attempts that follow, until connected() clears it, so one
    // outage gives one warning.
    subscription->m_lost = subscription->m_lost || wasConnected;
    // Covers a connection that closed before the broker answered. If the broker did refuse,
    // connected() has already logged why and m_lastRefusal is not empty, so nothing more is said.
    if (!wasConnected && !subscription->m_lost && subscription->m_lastRefusal.empty()) {
        subscription->logRefusalOnce("Cannot reach the broker at " + subscription->brokerName() + ": " +
                                     mosquittoErrorText(reasonCode) + "; trying again in the background");
    }
    // Not from inside the client's loop: the main loop comes back to it.
    subscription->tryAgainLater();
}

void BrokerSubscription::subscribed(struct mosquitto*, void* data, int, int count, const int* granted,
                                    const mosquitto_property*) {
    if (data == nullptr) return;
    auto* subscription = static_cast<BrokerSubscription*>(data);
    // One filter was asked for, so only the first code counts. A granted QoS such as 1 is below
    // 0x80 and passes; 0x87, not authorized, does not.
    if (count >= 1 && granted[0] < kRefusedSubscription) return;
    const BrokerConfiguration& configuration = subscription->m_configuration;
    subscription->logRefusalOnce("The broker at " + subscription->brokerName() + " refused the subscription of user " +
                                 configuration.username + " to " + postSubscription(configuration.topicPrefix) + ": " +
                                 reasonCodeText(count >= 1 ? granted[0] : MQTT_RC_UNSPECIFIED) +
                                 " (check that the broker's ACL lets this user read " + configuration.topicPrefix +
                                 "/post/#)");
}

void BrokerSubscription::messageArrived(struct mosquitto*, void* data, const struct mosquitto_message* message,
                                        const mosquitto_property* properties) {
    if (data == nullptr) return;
    auto* subscription = static_cast<BrokerSubscription*>(data);
    // The sender is taken from the topic and not from the payload, since the topic is what the
    // broker's ACL checks.
    std::optional<std::string> machine =
        machineOfPostTopic(subscription->m_configuration.topicPrefix, message->topic);
    if (!machine) {
        logWarning("Refused a message from the broker on %s: it is not a machine's post topic "
                   "(PREFIX/post/USER/notification, USER a broker user of letters, digits, dots, underscores and "
                   "hyphens)",
                   {message->topic});
        return;
    }
    // A view of the library's buffer, which lasts only as long as this callback. An empty message
    // gives an empty view, which take() still parses.
    std::string_view payload(static_cast<const char*>(message->payload),
                             message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    subscription->take(*machine, payload, properties);
}

// The order matters: the flood limit comes before any parsing, the responder is read before the
// request so that an unreadable request can still be answered, and the check for copies comes last
// because it needs the parsed UUID.
void BrokerSubscription::take(const std::string& machine, std::string_view payload,
                              const mosquitto_property* properties) {
    // A message over the limit is dropped without an answer, even when it asked for an outcome.
    if (!withinFloodLimit(machine)) return;
    std::optional<Responder> responder = responderOf(machine, properties);
    std::string refusal;
    std::optional<RemoteRequest> request = readRemoteRequest(payload, refusal, RequestChannel::broker);
    if (!request) {
        logWarning("Refused a message from machine %s through the broker: %s", {machine, refusal});
        if (responder) reply(*responder, remoteError(refusal));
        return;
    }
    // QoS 1 delivers at least once: a copy is dropped, and was answered as the first one is.
    if (!m_redelivered.firstTime(machine, request->uuid)) return;
    // RemotePosts outlives this object and may call back after it is gone. Each callback checks
    // this before it uses `this`.
    std::weak_ptr<int> alive = m_alive;
    if (request->kind == RemoteRequest::Kind::withdraw) {
        m_posts.withdraw(machine, *request, [this, alive, responder](const std::string& error) {
            if (alive.expired() || !responder) return;
            reply(*responder, error.empty() ? remoteAcknowledgement(std::nullopt) : remoteError(error));
        });
        return;
    }
    // The answer comes in two steps: a failed post is answered at once with its error, while a
    // stored one is answered only when its outcome is known.
    m_posts.post(machine, *request, [this, alive, responder](const RemotePosts::PostResult& result) {
        if (alive.expired() || !responder) return;
        if (!result.identifier) {
            reply(*responder, remoteError(result.error));
            return;
        }
        m_posts.awaitOutcome(*result.identifier, [this, alive, responder](const std::string& line) {
            if (!alive.expired()) reply(*responder, line);
        });
    });
}

// None when the message names no response topic or names one that is not the machine's own. The
// message itself is still processed in both cases.
std::optional<BrokerSubscription::Responder> BrokerSubscription::responderOf(const std::string& machine,
                                                                             const mosquitto_property* properties) {
    char* topicText = nullptr;
    if (!mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &topicText, false)) return std::nullopt;
    std::unique_ptr<char, MallocFree> topic(topicText);
    if (!isReplyTopicOf(m_configuration.topicPrefix, machine, topic.get())) {
        // A machine must not make the desktop write into another machine's replies.
        logWarning("A message of machine %s asks for its outcome on %s, which is not its own reply topic (%s); "
                   "no outcome is sent",
                   {machine, topic.get(), replyTopic(m_configuration.topicPrefix, machine, "KEY")});
        return std::nullopt;
    }
    Responder responder{topic.get(), ""};
    void* correlation = nullptr;
    std::uint16_t length = 0;
    // Correlation data is binary and may hold zero bytes, so it is copied by length. Without it
    // the correlation stays empty and reply() leaves the property out.
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false)) {
        std::unique_ptr<void, MallocFree> owned(correlation);
        responder.correlation.assign(static_cast<const char*>(correlation), length);
    }
    return responder;
}

// Call it once per message, since asking uses up the machine's allowance. If 250 messages arrive
// at one moment, 200 pass, the 201st logs the warning and the count reaches 50; the next message
// that passes logs that 50 and removes the entry.
bool BrokerSubscription::withinFloodLimit(const std::string& machine) {
    auto flooding = m_flooding.find(machine);
    if (m_floodLimit.take(machine, PostFloodLimit::Clock::now())) {
        if (flooding != m_flooding.end()) {
            logNotice("Taking messages from machine %s through the broker again; %s of them were refused as a flood.",
                      {machine, std::to_string(flooding->second)});
            m_flooding.erase(flooding);
        }
        return true;
    }
    if (flooding == m_flooding.end()) {
        logWarning("Refused messages from machine %s through the broker: more than %s at once, or %s a second after "
                   "that; its messages are refused until it slows down",
                   {machine, std::to_string(static_cast<int>(kFloodBurst)),
                    std::to_string(static_cast<int>(kFloodPerSecond))});
        // Starts at 0 because the increment below also counts this first refusal.
        flooding = m_flooding.emplace(machine, 0).first;
    }
    ++flooding->second;
    return false;
}

// Sends the line now, or holds it until connected() sends what is waiting. When the queue is full
// it is the new reply that is dropped, and the older ones stay.
void BrokerSubscription::reply(const Responder& responder, const std::string& line) {
    if (!m_connected || m_connecting) {
        if (m_unsent.size() < kMostUnsentReplies) {
            m_unsent.emplace_back(responder, line);
        } else {
            logFailure("Cannot send an outcome to %s: the broker is away and too many wait for it", {responder.topic});
        }
        return;
    }
    mosquitto_property* properties = nullptr;
    // After this one day the broker may discard an outcome that its machine has not fetched.
    mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, kReplyExpirySeconds);
    // Goes back byte for byte, so that the machine can match the outcome to its request. The cast
    // loses nothing, as the length was read as 16 bits.
    if (!responder.correlation.empty()) {
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, responder.correlation.data(),
                                      static_cast<std::uint16_t>(responder.correlation.size()));
    }
    MosquittoPropertiesPtr owned(properties);
    // Sent with QoS 1 and not retained, so a later subscriber to the topic is not given an old
    // outcome.
    int result = mosquitto_publish_v5(m_client.get(), nullptr, responder.topic.c_str(), static_cast<int>(line.size()),
                                      line.data(), 1, false, owned.get());
    if (result != MOSQ_ERR_SUCCESS) {
        logFailure("Cannot send an outcome to %s on the broker at %s: %s",
                   {responder.topic, brokerName(), mosquittoErrorText(result)});
    }
    if (m_loop) m_loop->followClient();
}

// Compares with the last refusal only, so a retry that fails for the same reason stays quiet while
// a new reason is logged. connected() clears the text, so the same refusal is logged again after a
// connection that worked.
void BrokerSubscription::logRefusalOnce(const std::string& refusal) {
    if (refusal == m_lastRefusal) return;
    m_lastRefusal = refusal;
    // Passed as an argument and not as the format, because the text contains configured names that
    // may hold a percent sign.
    logFailure("%s", {refusal});
}

}  // namespace wrenly

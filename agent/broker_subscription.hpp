#pragma once

#include <gio/gio.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/post_flood_limit.hpp"
#include "agent/redelivery_filter.hpp"
#include "agent/remote_posts.hpp"
#include "broker/broker_configuration.hpp"
#include "broker/mosquitto_main_loop.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// The desktop's side of the MQTT broker: a persistent session (clean start off, kept a week)
/// subscribed with QoS 1 to every machine's posts, so that what machines post while the desktop is
/// away arrives, in order, when it comes back. Each message is its machine's, the machine being
/// the broker user that the topic names (the broker's ACL lets each user publish under its own
/// name only); RemotePosts keeps and shows it. A message that is refused is logged once and the
/// others go on. When a post asks for its outcome (MQTT v5 response topic and correlation data),
/// the outcome goes back on that topic, but only when it is the machine's own reply topic.
///
/// The client runs on the main loop (MosquittoMainLoop); only the connection itself, which may
/// wait on DNS and TCP for long, is made on a worker thread, while the main loop leaves the client
/// alone. A lost broker is tried again after 1 s, then after twice as long each time, up to 60 s.
class BrokerSubscription {
    /// Only start() makes one.
    struct Starting {
        explicit Starting() = default;
    };

public:
    /// Connects (in the background) and subscribes; none, with the reason, when the client cannot
    /// be made from the configuration. `posts` must outlive it.
    static std::unique_ptr<BrokerSubscription> start(const BrokerConfiguration& configuration, RemotePosts& posts,
                                                     std::string& error);
    BrokerSubscription(Starting, const BrokerConfiguration& configuration, RemotePosts& posts);
    /// Leaves the broker with a DISCONNECT: the session stays on the broker, for the next agent.
    ~BrokerSubscription();
    BrokerSubscription(const BrokerSubscription&) = delete;
    BrokerSubscription& operator=(const BrokerSubscription&) = delete;

    /// The client id of the desktop's session: one per broker user, so that the next agent takes
    /// up the session that the last one left.
    static std::string clientId(const std::string& username);

private:
    /// Where a post wants its outcome; the topic has passed isReplyTopicOf.
    struct Responder {
        std::string topic;
        std::string correlation;  // the bytes of the correlation data, as given
    };
    struct ConnectAttempt;

    void connect();
    static void connectThread(GTask* task, gpointer source, gpointer data, GCancellable* cancellable);
    static void connectEnded(GObject* source, GAsyncResult* result, gpointer data);
    void tryAgainLater();

    static void connected(struct mosquitto* client, void* data, int reasonCode, int flags,
                          const mosquitto_property* properties);
    static void disconnected(struct mosquitto* client, void* data, int reasonCode, const mosquitto_property* properties);
    static void subscribed(struct mosquitto* client, void* data, int messageId, int count, const int* granted,
                           const mosquitto_property* properties);
    static void messageArrived(struct mosquitto* client, void* data, const struct mosquitto_message* message,
                               const mosquitto_property* properties);

    /// Takes one message's payload as the machine's post or withdrawal.
    void take(const std::string& machine, std::string_view payload, const mosquitto_property* properties);
    std::optional<Responder> responderOf(const std::string& machine, const mosquitto_property* properties);
    /// Whether the machine may have one more message taken now; logs the first refusal of a flood
    /// and, once it is over, how many were refused.
    bool withinFloodLimit(const std::string& machine);
    void reply(const Responder& responder, const std::string& line);
    /// Logs a refusal of the broker's (connection or subscription) unless it is the one logged last.
    void logRefusalOnce(const std::string& refusal);
    std::string brokerName() const;

    BrokerConfiguration m_configuration;
    RemotePosts& m_posts;
    std::shared_ptr<struct mosquitto> m_client;  // shared with a connection under way on its thread
    std::unique_ptr<MosquittoMainLoop> m_loop;   // none while a connection is made on its thread
    GObjectPtr<GCancellable> m_cancellable{g_cancellable_new()};
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // weak copies outlive it in callbacks
    GSourcePtr m_retry;
    std::chrono::seconds m_backOff{1};
    bool m_connecting = false;
    bool m_connected = false;
    bool m_lost = false;  // since the connection was lost, not yet back
    std::string m_lastRefusal;
    std::vector<std::pair<Responder, std::string>> m_unsent;  // replies made while connecting
    PostFloodLimit m_floodLimit;
    std::map<std::string, std::size_t> m_flooding;  // machines over the limit: refused since
    RedeliveryFilter m_redelivered;
};

}  // namespace wrenly

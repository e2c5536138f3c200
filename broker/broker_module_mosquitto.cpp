// The broker module (broker.so): a libmosquitto client behind broker_module_interface.h, driven
// from the tool's GLib main loop. Only its entry point is exported.

#include <glib-unix.h>
#include <glib.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "broker/broker_module_interface.h"
#include "broker/mosquitto_client.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

constexpr int kKeepAliveSeconds = 60;
// How often the client does its own timed work (pings, retries) and picks up what the socket's
// watch cannot tell, such as a connection whose TLS handshake waits to write.
constexpr unsigned kTickMilliseconds = 200;
// At least once: the broker acknowledges each publication, and that acknowledgement is what
// `published` turns into the caller's answer.
constexpr int kQualityOfService = 1;

// Folds no text and the empty text into "", so it serves fields where the two mean the same;
// optionalTextOf keeps them apart for the password and the files.
std::string textOf(wrenly_broker_text text) { return text.data != nullptr ? std::string(text.data, text.size) : ""; }

std::optional<std::string> optionalTextOf(wrenly_broker_text text) {
    if (text.data == nullptr) return std::nullopt;
    return std::string(text.data, text.size);
}

// Borrows the string's bytes, so `text` must outlive each use of the result; callers pass a named
// string, not a temporary.
wrenly_broker_text brokerText(const std::string& text) { return {text.data(), text.size()}; }

// The null context is GLib's default one. `data` is held as a bare pointer, so the source must not
// outlive what it points to.
GSourcePtr attach(GSource* source, GSourceFunc callback, void* data) {
    GSourcePtr owned(source);
    g_source_set_callback(owned.get(), callback, data, nullptr);
    g_source_attach(owned.get(), nullptr);
    return owned;
}

}  // namespace
}  // namespace wrenly

/// One connection to the broker for one run of the tool.
struct wrenly_broker_client {
    // Declared first and so destroyed last: the sources below, whose callbacks use this handle,
    // are let go before it.
    wrenly::MosquittoPtr client;
    std::string host;
    std::uint16_t port = 0;
    // True from a started connection attempt until the broker's answer or the end, so that a
    // second publication joins the attempt instead of starting another.
    bool connecting = false;
    bool connected = false;

    // The publication under way, until the broker answers it.
    std::string topic, payload, responseTopic, correlationData;
    std::uint32_t expirySeconds = 0;
    // Both identifiers are filled in by libmosquitto when it queues the packet and compared in the
    // callbacks; -1 matches no packet, since MQTT's identifiers run from 1 to 65535.
    int subscriptionId = -1;
    int publicationId = -1;
    // Non-null while a publication still owes its caller an answer; `tell` clears it just before
    // the call, which is what makes the answer come once.
    wrenly_broker_answered answered = nullptr;
    void* answeredData = nullptr;
    std::optional<std::pair<std::int32_t, std::string>> answer;  // waiting to be told

    // The reply awaited on the response topic.
    wrenly_broker_replied replied = nullptr;
    void* repliedData = nullptr;
    // Kept here even when it arrives before awaitReply was called, which then finds it waiting.
    std::optional<std::string> reply;     // arrived, waiting to be told
    // Holds the first reason given for the end of a connection, and is cleared only when publish
    // starts a new one.
    std::optional<std::string> lostReason;  // the connection ended

    wrenly::GSourcePtr readWatch, writeWatch, tick, limit, telling;
};

namespace wrenly {
namespace {

using Client = wrenly_broker_client;

void step(Client* client);

/// Tells the caller, from the main loop, what is there to tell: the answer, then a reply or the end.
gboolean tell(gpointer data) {
    auto* client = static_cast<Client*>(data);
    // Cleared before the caller's function runs, so that a publish or awaitReply made from inside
    // it can schedule the next telling.
    client->telling.reset();
    if (client->answer && client->answered != nullptr) {
        auto [status, reason] = std::move(*client->answer);
        client->answer.reset();
        auto answered = std::exchange(client->answered, nullptr);
        // The caller may destroy the client from here on.
        answered(client->answeredData, status, brokerText(reason));
        // Leaves without touching the client again. A reply that already came stays stored, and
        // the awaitReply that follows this answer schedules another run for it.
        return G_SOURCE_REMOVE;
    }
    // A stored reply goes before a lost connection, so an outcome that arrived just before the end
    // still reaches the caller.
    if (client->replied != nullptr && (client->reply || client->lostReason)) {
        auto replied = std::exchange(client->replied, nullptr);
        if (client->reply) {
            // Moved to a local because the caller may destroy the client during the call, while
            // the bytes must last until it returns. An empty reply still has non-null data here,
            // which tells it apart from the null payload that means the end.
            const std::string payload = std::move(*client->reply);
            client->reply.reset();
            replied(client->repliedData, brokerText(payload), {nullptr, 0});
        } else {
            const std::string reason = *client->lostReason;
            replied(client->repliedData, {nullptr, 0}, brokerText(reason));
        }
    }
    return G_SOURCE_REMOVE;
}

// At most one idle source waits at a time, and `tell` looks at the state when it runs, so several
// events may share one telling. Going through the main loop keeps the caller's functions from
// running inside publish or a libmosquitto callback, where destroying the client would pull it
// from under the code still using it.
void scheduleTelling(Client* client) {
    if (!client->telling) client->telling = attach(g_idle_source_new(), tell, client);
}

// The first outcome wins: later ones are dropped while an answer waits, and after it was told. So
// when a broker refuses the connection and then closes it, the caller hears of the refusal, not of
// the close.
void finish(Client* client, std::int32_t status, std::string reason) {
    if (client->answered == nullptr || client->answer) return;
    client->limit.reset();
    client->answer.emplace(status, std::move(reason));
    scheduleTelling(client);
}

// Can run twice for one loss, from `disconnected` inside mosquitto_loop and then from step when
// that call returns its error. The second run changes nothing the caller sees, as the first reason
// and the first answer stay.
void connectionEnded(Client* client, const std::string& reason) {
    const bool wasConnected = client->connected;
    client->connected = false;
    client->connecting = false;
    client->readWatch.reset();
    client->writeWatch.reset();
    client->tick.reset();
    if (!client->lostReason) client->lostReason = reason;
    finish(client, WRENLY_BROKER_UNREACHABLE,
           (wasConnected ? "the connection to the broker at " : "cannot reach the broker at ") + client->host + ":" +
               std::to_string(client->port) + ": " + reason);
    // Needed besides finish, which does nothing once the publication was answered: a caller that
    // waits for a reply must still hear that the connection ended.
    scheduleTelling(client);
}

// The condition is ignored, since one step both reads and writes; a hang-up or an error shows up
// as a failing mosquitto_loop.
gboolean socketReady(gint, GIOCondition, gpointer data) {
    step(static_cast<Client*>(data));
    return G_SOURCE_CONTINUE;
}

GSourcePtr watchSocket(int socket, GIOCondition condition, Client* client) {
    GSourcePtr source(g_unix_fd_source_new(socket, condition));
    // A unix descriptor source calls a GUnixFDSourceFunc, which GLib takes as a GSourceFunc.
    g_source_set_callback(source.get(), reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(socketReady)),
                          client, nullptr);
    g_source_attach(source.get(), nullptr);
    return source;
}

gboolean ticked(gpointer data) {
    step(static_cast<Client*>(data));
    return G_SOURCE_CONTINUE;
}

/// Lets libmosquitto read, write and keep the connection alive, and watches the socket for what
/// it waits for next.
void step(Client* client) {
    // A timeout of 0 makes this return at once instead of blocking the main loop. The callbacks
    // set in createClient run inside this call; they only store outcomes and schedule a telling,
    // so `client` is still there afterwards.
    const int result = mosquitto_loop(client->client.get(), 0, 1);
    if (result != MOSQ_ERR_SUCCESS) {
        connectionEnded(client, mosquittoErrorText(result));
        return;
    }
    const int socket = mosquitto_socket(client->client.get());
    if (socket < 0) return;
    // Made once per connection and dropped by connectionEnded, because the next connection may
    // have another descriptor.
    if (!client->readWatch) {
        client->readWatch = watchSocket(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), client);
    }
    // Watched only while there is something to send: an idle socket is nearly always writable, so
    // a standing watch would wake the main loop without pause.
    if (mosquitto_want_write(client->client.get())) {
        if (!client->writeWatch) {
            client->writeWatch = watchSocket(socket, G_IO_OUT, client);
        }
    } else {
        client->writeWatch.reset();
    }
}

void publishNow(Client* client) {
    mosquitto_property* list = nullptr;
    bool built = mosquitto_property_add_int32(&list, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, client->expirySeconds) ==
                 MOSQ_ERR_SUCCESS;
    if (built && !client->responseTopic.empty()) {
        built = mosquitto_property_add_string(&list, MQTT_PROP_RESPONSE_TOPIC, client->responseTopic.c_str()) ==
                    MOSQ_ERR_SUCCESS &&
                mosquitto_property_add_binary(&list, MQTT_PROP_CORRELATION_DATA, client->correlationData.data(),
                                              static_cast<std::uint16_t>(client->correlationData.size())) ==
                    MOSQ_ERR_SUCCESS;
    }
    // Takes the list over before `built` is looked at, so that a partly built one is held on the
    // failure path too.
    const MosquittoPropertiesPtr properties(list);
    if (!built) {
        finish(client, WRENLY_BROKER_FAILED, "cannot make the publication's properties");
        return;
    }
    // Success means only that the client took the message. The answer comes later, from
    // `published`, which knows the message by the identifier stored here.
    const int result = mosquitto_publish_v5(client->client.get(), &client->publicationId, client->topic.c_str(),
                                            static_cast<int>(client->payload.size()), client->payload.data(),
                                            kQualityOfService, false, properties.get());
    if (result != MOSQ_ERR_SUCCESS) {
        finish(client, WRENLY_BROKER_FAILED, "cannot publish on " + client->topic + ": " + mosquittoErrorText(result));
    }
}

/// Subscribes to the response topic first when there is one, so that no reply can come before it.
void sendPublication(Client* client) {
    if (client->responseTopic.empty()) {
        publishNow(client);
        return;
    }
    // Ends here on success: `subscribed` goes on with publishNow once the broker has confirmed
    // this identifier.
    const int result = mosquitto_subscribe_v5(client->client.get(), &client->subscriptionId,
                                              client->responseTopic.c_str(), kQualityOfService, 0, nullptr);
    if (result != MOSQ_ERR_SUCCESS) {
        finish(client, WRENLY_BROKER_FAILED,
               "cannot subscribe to " + client->responseTopic + ": " + mosquittoErrorText(result));
    }
}

void connected(struct mosquitto*, void* data, int reasonCode, int, const mosquitto_property*) {
    auto* client = static_cast<Client*>(data);
    client->connecting = false;
    if (reasonCode != 0) {
        finish(client, WRENLY_BROKER_REFUSED, "the broker refused the connection: " + reasonCodeText(reasonCode));
        return;
    }
    client->connected = true;
    // The limit may have passed while connecting. Then the caller has its answer, or is about to,
    // and a publication it believes failed must not go out.
    if (client->answered != nullptr && !client->answer) sendPublication(client);
}

void subscribed(struct mosquitto*, void* data, int identifier, int count, const int* granted,
                const mosquitto_property*) {
    auto* client = static_cast<Client*>(data);
    if (identifier != client->subscriptionId) return;
    // Codes 0 to 2 are the granted QoS and those from 0x80 up are refusals. An acknowledgement
    // without any code is treated as 0x80, an unspecified error.
    if (count < 1 || granted[0] >= 0x80) {
        finish(client, WRENLY_BROKER_REFUSED,
               "the broker refused the subscription to " + client->responseTopic + ": " +
                   reasonCodeText(count < 1 ? 0x80 : granted[0]));
        return;
    }
    publishNow(client);
}

void published(struct mosquitto*, void* data, int identifier, int reasonCode, const mosquitto_property*) {
    auto* client = static_cast<Client*>(data);
    // Passes over a late acknowledgement of an earlier publication, such as one whose limit ran
    // out, which would otherwise answer for the current one.
    if (identifier != client->publicationId) return;
    // Codes below 0x80 are successes in MQTT v5, so 0x10, no matching subscribers, counts as
    // accepted: the broker took the message although nobody listens.
    if (reasonCode >= 0x80) {
        finish(client, WRENLY_BROKER_REFUSED, "the broker refused it: " + reasonCodeText(reasonCode));
    } else {
        finish(client, WRENLY_BROKER_ACCEPTED, "");
    }
}

void messageArrived(struct mosquitto*, void* data, const struct mosquitto_message* message,
                    const mosquitto_property* properties) {
    auto* client = static_cast<Client*>(data);
    // Only the first matching message is kept; later ones are ignored until publish clears
    // `reply`.
    if (client->responseTopic.empty() || client->reply || message->topic == nullptr ||
        client->responseTopic != message->topic) {
        return;
    }
    void* correlation = nullptr;
    std::uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation, &length, false) ==
        nullptr) {
        return;
    }
    // The property was read into memory that libmosquitto allocated for the caller, so it is
    // copied and then freed, before the comparison can return.
    const std::string received(static_cast<const char*>(correlation), length);
    std::free(correlation);
    if (received != client->correlationData) return;
    client->reply.emplace(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    scheduleTelling(client);
}

void disconnected(struct mosquitto*, void* data, int reasonCode, const mosquitto_property*) {
    auto* client = static_cast<Client*>(data);
    connectionEnded(client, reasonCode == 0 ? "closed" : "the broker closed it (" + reasonCodeText(reasonCode) + ")");
}

// Ends only the wait: the connection, or the attempt at one, goes on, and a later publication can
// use it.
gboolean limitReached(gpointer data) {
    auto* client = static_cast<Client*>(data);
    client->limit.reset();
    std::string reason = client->connected ? "the broker at " + client->host + ":" + std::to_string(client->port) +
                                                 " did not acknowledge it in time"
                                           : "cannot reach the broker at " + client->host + ":" +
                                                 std::to_string(client->port) + " in time";
    if (client->answered != nullptr && !client->answer) {
        client->answer.emplace(WRENLY_BROKER_UNREACHABLE, std::move(reason));
        scheduleTelling(client);
    }
    return G_SOURCE_REMOVE;
}

// Copies every setting, so the caller's bytes need not outlive the call, and opens no connection.
// Exceptions become a reason in `error`, since none may cross the C interface.
wrenly_broker_client* createClient(const wrenly_broker_settings* settings, wrenly_broker_text_sink error) noexcept {
    auto fail = [&](const std::string& reason) -> wrenly_broker_client* {
        if (error.put != nullptr) error.put(error.user_data, brokerText(reason));
        return nullptr;
    };
    try {
        BrokerConfiguration configuration;
        configuration.host = textOf(settings->host);
        configuration.port = settings->port;
        configuration.tls = settings->tls != 0;
        configuration.username = textOf(settings->username);
        configuration.password = optionalTextOf(settings->password);
        configuration.caFile = optionalTextOf(settings->ca_file);
        configuration.certFile = optionalTextOf(settings->cert_file);
        configuration.keyFile = optionalTextOf(settings->key_file);
        // Owned here until the release at the end, so each failure frees it. Its address is also
        // the `data` that the callbacks get back, and release does not change it.
        auto client = std::make_unique<wrenly_broker_client>();
        client->host = configuration.host;
        client->port = configuration.port;
        std::string reason;
        client->client = newMosquittoClient(textOf(settings->client_id), BrokerSession::cleanStart, client.get(), reason);
        if (!client->client || !applyBrokerConfiguration(client->client.get(), configuration, reason)) {
            return fail(reason);
        }
        mosquitto_connect_v5_callback_set(client->client.get(), connected);
        mosquitto_subscribe_v5_callback_set(client->client.get(), subscribed);
        mosquitto_publish_v5_callback_set(client->client.get(), published);
        mosquitto_message_v5_callback_set(client->client.get(), messageArrived);
        mosquitto_disconnect_v5_callback_set(client->client.get(), disconnected);
        return client.release();
    } catch (const std::exception& exception) {
        return fail(std::string("cannot make the broker client: ") + exception.what());
    }
}

void destroyClient(wrenly_broker_client* client) noexcept {
    if (client == nullptr) return;
    if (client->connected) {
        // Sends DISCONNECT, so that the broker does not publish a connection lost in the log.
        mosquitto_disconnect_v5(client->client.get(), 0, nullptr);
    }
    delete client;
}

void publish(wrenly_broker_client* client, const wrenly_broker_publication* publication, uint32_t limitSeconds,
             wrenly_broker_answered answered, void* userData) noexcept {
    try {
        client->answered = answered;
        client->answeredData = userData;
        client->answer.reset();
        client->topic = textOf(publication->topic);
        client->payload = textOf(publication->payload);
        client->expirySeconds = publication->expiry_seconds;
        client->responseTopic = textOf(publication->response_topic);
        client->correlationData = textOf(publication->correlation_data);
        client->reply.reset();
        // One limit covers the whole way: connecting, subscribing and the acknowledgement.
        client->limit = attach(g_timeout_source_new_seconds(limitSeconds), limitReached, client);
        if (client->connected) {
            sendPublication(client);
            step(client);
            return;
        }
        // When an attempt from an earlier publication is still under way, nothing is started here:
        // `connected` sends whatever publication is stored by then.
        if (!client->connecting) {
            // The end of the previous connection must not be reported by awaitReply as the end of
            // this one.
            client->lostReason.reset();
            const int result =
                mosquitto_connect_async(client->client.get(), client->host.c_str(), client->port, kKeepAliveSeconds);
            if (result != MOSQ_ERR_SUCCESS) {
                connectionEnded(client, mosquittoErrorText(result));
                return;
            }
            client->connecting = true;
            // Runs from the start of the attempt until connectionEnded, and keeps stepping the
            // client while no socket watch would fire.
            client->tick = attach(g_timeout_source_new(kTickMilliseconds), ticked, client);
        }
        step(client);
    } catch (const std::exception& exception) {
        finish(client, WRENLY_BROKER_FAILED, exception.what());
    }
}

void awaitReply(wrenly_broker_client* client, wrenly_broker_replied replied, void* userData) noexcept {
    client->replied = replied;
    client->repliedData = userData;
    // The reply or the end may have come before this call, in which case no later event would
    // schedule the telling.
    if (client->reply || client->lostReason) scheduleTelling(client);
}

// Positional, so the order must follow the struct's fields. It is a constant with static storage,
// so the pointer handed out stays good while the module is loaded.
constexpr wrenly_broker_module_functions kFunctions = {
    WRENLY_BROKER_MODULE_VERSION,
    sizeof(wrenly_broker_module_functions),
    createClient,
    destroyClient,
    publish,
    awaitReply,
};

}  // namespace
}  // namespace wrenly

extern "C" __attribute__((visibility("default"))) const wrenly_broker_module_functions* wrenly_broker_module() noexcept {
    return &wrenly::kFunctions;
}

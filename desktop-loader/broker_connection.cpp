/*
 * Carries publications and replies through the C function table of a separately loaded broker
 * module, and turns its callbacks back into std::function calls. BrokerConnection::open fetches
 * the table, loaded once per process, and has it make a client. publish and awaitReply keep the
 * caller's function in the connection and give the module a static function with `this`, which
 * takes the kept function out and runs it. One function of each kind is held at a time, so a
 * publication has to be answered before the next one is made.
 */
#include "desktop-loader/broker_connection.hpp"

#include <utility>

#include "desktop-loader/trusted_module.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

constexpr const char* kModuleKind = "broker module";

// Borrows the string's bytes: the string must live as long as the returned text is read.
wrenly_broker_text brokerText(const std::string& text) { return {text.data(), text.size()}; }

// Null data marks an absent text, which the module can tell from one that is present but empty.
wrenly_broker_text brokerText(const std::optional<std::string>& text) {
    return text ? brokerText(*text) : wrenly_broker_text{nullptr, 0};
}

// Copies by size, so the text needs no terminating zero and may contain zero bytes; null data
// gives an empty string.
std::string textFromModule(wrenly_broker_text text) {
    return text.data != nullptr ? std::string(text.data, text.size) : std::string();
}

const wrenly_broker_module_functions* loadBrokerModule(std::string& error) {
    std::string path;
    auto entryPoint = reinterpret_cast<wrenly_broker_module_entry_point>(
        trustedModuleEntryPoint(besideRecordedModule("broker.so"), kModuleKind, WRENLY_BROKER_MODULE_ENTRY_POINT, path, error));
    if (entryPoint == nullptr) return nullptr;
    // Nothing else of the table is read before its version and size say that it is this build's.
    const wrenly_broker_module_functions* functions = entryPoint();
    if (functions == nullptr || functions->version != WRENLY_BROKER_MODULE_VERSION ||
        functions->size != sizeof(wrenly_broker_module_functions)) {
        const std::string reason = functions == nullptr ? "it gives no functions (reinstall wrenly-notifier)"
                                                        : "it is of another build (reinstall wrenly-notifier)";
        logFailure("Cannot load the %s %s: %s", {kModuleKind, path, reason});
        error = std::string("cannot load the ") + kModuleKind + " " + path + ": " + reason;
        return nullptr;
    }
    return functions;
}

// Loads at the first call only. A failure is remembered too: later calls do not try again but give
// the same reason. loadError has to be declared first, since the initializer of `functions` writes
// to it.
const wrenly_broker_module_functions* brokerModule(std::string& error) {
    static std::string loadError;
    static const wrenly_broker_module_functions* functions = loadBrokerModule(loadError);
    if (functions == nullptr) error = loadError;
    return functions;
}

}  // namespace

std::unique_ptr<BrokerConnection> BrokerConnection::open(const BrokerConfiguration& configuration,
                                                         const std::string& clientId, std::string& error) {
    const wrenly_broker_module_functions* functions = brokerModule(error);
    if (functions == nullptr) return nullptr;
    // These texts point into the configuration and clientId, and the caller may pass a temporary
    // as clientId, so they are good for the length of the call.
    const wrenly_broker_settings settings{brokerText(configuration.host),     configuration.port,
                                          configuration.tls ? 1 : 0,          brokerText(configuration.username),
                                          brokerText(configuration.password), brokerText(configuration.caFile),
                                          brokerText(configuration.certFile), brokerText(configuration.keyFile),
                                          brokerText(clientId)};
    // The lambda captures nothing, as only then does it convert to a plain function pointer; the
    // caller's error string reaches it through userData.
    wrenly_broker_client* client = functions->create_client(
        &settings, {[](void* userData, wrenly_broker_text text) noexcept {
                        *static_cast<std::string*>(userData) = textFromModule(text);
                    },
                    &error});
    if (client == nullptr) return nullptr;
    // The constructor is private, out of std::make_unique's reach.
    return std::unique_ptr<BrokerConnection>(new BrokerConnection(*functions, client));
}

BrokerConnection::~BrokerConnection() { m_functions.destroy_client(m_client); }

void BrokerConnection::publish(const Publication& publication, std::uint32_t limitSeconds, Answered answered) {
    // Kept before the module is called, so that it is in place however early the answer comes.
    m_answered = std::move(answered);
    const wrenly_broker_publication values{brokerText(publication.topic), brokerText(publication.payload),
                                           publication.expirySeconds, brokerText(publication.responseTopic),
                                           brokerText(publication.correlationData)};
    m_functions.publish(m_client, &values, limitSeconds, answeredBy, this);
}

void BrokerConnection::answeredBy(void* userData, std::int32_t status, wrenly_broker_text reason) noexcept {
    // Taken out before it runs, because it may destroy this connection or publish again. After
    // this line the connection is not touched, and a second answer finds nothing to run.
    Answered answered = std::exchange(static_cast<BrokerConnection*>(userData)->m_answered, nullptr);
    if (!answered) return;
    // A status other than the three named ones counts as failed.
    Answer answer = status == WRENLY_BROKER_ACCEPTED      ? Answer::accepted
                    : status == WRENLY_BROKER_REFUSED     ? Answer::refused
                    : status == WRENLY_BROKER_UNREACHABLE ? Answer::unreachable
                                                          : Answer::failed;
    // The reason is copied before the function runs, so it stays readable even if that function
    // destroys the client.
    answered(answer, textFromModule(reason));
}

void BrokerConnection::awaitReply(Replied replied) {
    m_replied = std::move(replied);
    m_functions.await_reply(m_client, repliedBy, this);
}

void BrokerConnection::repliedBy(void* userData, wrenly_broker_text payload, wrenly_broker_text reason) noexcept {
    Replied replied = std::exchange(static_cast<BrokerConnection*>(userData)->m_replied, nullptr);
    if (!replied) return;
    // Null data, not a size of zero, tells a lost reply from a real one: an empty payload still
    // arrives as a reply.
    if (payload.data != nullptr) {
        replied(textFromModule(payload), "");
    } else {
        replied(std::nullopt, textFromModule(reason));
    }
}

}  // namespace wrenly

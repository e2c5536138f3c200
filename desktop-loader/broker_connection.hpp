#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "broker/broker_configuration.hpp"
#include "broker/broker_module_interface.h"

namespace wrenly {

/// One connection to the configured broker, through the broker module (broker.so beside the
/// desktop module), which alone loads libmosquitto: the tool's side of broker_module_interface.h.
/// It connects at the first publication and works from the main loop.
class BrokerConnection {
public:
    /// Loads the module at the first call (with the desktop module's checks of who may have put it
    /// there) and makes a client for the configuration; none, with the reason, when either fails.
    static std::unique_ptr<BrokerConnection> open(const BrokerConfiguration& configuration, const std::string& clientId,
                                                  std::string& error);
    ~BrokerConnection();
    BrokerConnection(const BrokerConnection&) = delete;
    BrokerConnection& operator=(const BrokerConnection&) = delete;

    struct Publication {
        std::string topic;
        std::string payload;
        std::uint32_t expirySeconds = 0;
        std::optional<std::string> responseTopic;
        std::string correlationData;
    };
    enum class Answer { accepted, refused, unreachable, failed };
    using Answered = std::function<void(Answer answer, const std::string& reason)>;
    /// `answered` runs once from the main loop; the connection may be destroyed from it.
    void publish(const Publication& publication, std::uint32_t limitSeconds, Answered answered);

    /// The reply's payload, or none with the reason when the connection ended first.
    using Replied = std::function<void(const std::optional<std::string>& payload, const std::string& reason)>;
    /// After an accepted publication with a response topic; `replied` runs once from the main loop.
    void awaitReply(Replied replied);

private:
    BrokerConnection(const wrenly_broker_module_functions& functions, wrenly_broker_client* client)
        : m_functions(functions), m_client(client) {}
    static void answeredBy(void* userData, std::int32_t status, wrenly_broker_text reason) noexcept;
    static void repliedBy(void* userData, wrenly_broker_text payload, wrenly_broker_text reason) noexcept;

    const wrenly_broker_module_functions& m_functions;
    wrenly_broker_client* m_client;  // the module's, destroyed through it
    Answered m_answered;
    Replied m_replied;
};

}  // namespace wrenly

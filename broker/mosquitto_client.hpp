#pragma once

#include <mosquitto.h>

#include <memory>
#include <string>

#include "broker/broker_configuration.hpp"

namespace wrenly {

struct MosquittoDestroy {
    void operator()(struct mosquitto* client) const { mosquitto_destroy(client); }
};
/// Owns one client handle of libmosquitto.
using MosquittoPtr = std::unique_ptr<struct mosquitto, MosquittoDestroy>;

struct MosquittoPropertiesFree {
    void operator()(mosquitto_property* properties) const { mosquitto_property_free_all(&properties); }
};
/// Owns a list of MQTT v5 properties built for one call.
using MosquittoPropertiesPtr = std::unique_ptr<mosquitto_property, MosquittoPropertiesFree>;

/// Whether the broker is to keep this client's session (and its subscriptions and queued
/// messages) while it is away.
enum class BrokerSession { cleanStart, kept };

/// A new client with that id, libmosquitto initialised first (once per process); none, with the
/// reason in `error`, when the library refuses it. `userData` is passed to its callbacks.
MosquittoPtr newMosquittoClient(const std::string& clientId, BrokerSession session, void* userData,
                                std::string& error);

/// Sets the handle up for the configured broker: MQTT v5, the user and password, and TLS with
/// the configured CA (the system's CA store when there is none) and client certificate. False,
/// with the failing step and libmosquitto's reason in `error`, when a part is refused.
bool applyBrokerConfiguration(struct mosquitto* client, const BrokerConfiguration& configuration,
                              std::string& error);

/// The CA store used when the configuration names none.
inline constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

/// An MQTT v5 reason code as the broker's users read it: "Not authorized (reason code 135)".
std::string reasonCodeText(int reasonCode);

/// A libmosquitto result (MOSQ_ERR_*) in words, with errno's text for a system error.
std::string mosquittoErrorText(int result);

}  // namespace wrenly

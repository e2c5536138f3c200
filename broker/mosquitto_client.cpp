/*
 * Makes libmosquitto client handles, prepares them for a broker and turns the library's codes into
 * text. A handle comes from newMosquittoClient and then goes through applyBrokerConfiguration
 * before it connects, since the protocol version and TLS take effect at connection. Failures come
 * back as a null handle or false, with the reason in `error`, which success leaves untouched.
 */
#include "broker/mosquitto_client.hpp"

#include <cerrno>
#include <cstring>

namespace wrenly {
namespace {

/// libmosquitto's global state (its TLS and socket set-up), made once and kept for the process:
/// mosquitto_lib_cleanup would pull it from under a client still alive elsewhere.
void initialiseMosquittoOnce() {
    // A local static is initialised on the first call only, even when threads race to it.
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

// The pointer borrows the optional's text, so it is valid only while that stays unchanged.
const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

MosquittoPtr newMosquittoClient(const std::string& clientId, BrokerSession session, void* userData,
                                std::string& error) {
    initialiseMosquittoOnce();
    // cleanStart passes true for libmosquitto's clean-session flag, kept passes false.
    MosquittoPtr client(mosquitto_new(clientId.c_str(), session == BrokerSession::cleanStart, userData));
    if (!client) error = "cannot make an MQTT client: " + std::string(std::strerror(errno));
    return client;
}

bool applyBrokerConfiguration(struct mosquitto* client, const BrokerConfiguration& configuration,
                              std::string& error) {
    int result = mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (result != MOSQ_ERR_SUCCESS) {
        error = "cannot ask for MQTT v5: " + mosquittoErrorText(result);
        return false;
    }
    result = mosquitto_username_pw_set(client, configuration.username.c_str(), orNull(configuration.password));
    if (result != MOSQ_ERR_SUCCESS) {
        error = "cannot set the broker user " + configuration.username + ": " + mosquittoErrorText(result);
        return false;
    }
    if (!configuration.tls) return true;
    const std::string caFile = configuration.caFile.value_or(kSystemCaFile);
    // Without a client certificate both certFile and keyFile go in as null; libmosquitto refuses
    // one without the other.
    result = mosquitto_tls_set(client, caFile.c_str(), nullptr, orNull(configuration.certFile),
                               orNull(configuration.keyFile), nullptr);
    if (result != MOSQ_ERR_SUCCESS) {
        error = "cannot set up TLS with the CA file " + caFile +
                (configuration.certFile ? " and the certificate " + *configuration.certFile : std::string()) + ": " +
                mosquittoErrorText(result) + " (check that the files exist and are readable)";
        return false;
    }
    return true;
}

std::string reasonCodeText(int reasonCode) {
    return std::string(mosquitto_reason_string(reasonCode)) + " (reason code " + std::to_string(reasonCode) + ")";
}

std::string mosquittoErrorText(int result) {
    // MOSQ_ERR_ERRNO only points to errno, so ask before another call overwrites it.
    if (result == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(result);
}

}  // namespace wrenly

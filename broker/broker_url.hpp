#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace wrenly {

struct BrokerAddress {
    std::string host;
    std::uint16_t port = 8883;
    bool tls = true;
};

/// `mqtts://HOST[:PORT]` (8883 by default) or `mqtt://HOST[:PORT]` (1883), an IPv6 address in
/// brackets. Plain MQTT only to this machine's own loopback (localhost, 127.0.0.0/8, ::1): the
/// password and every notification would otherwise cross the network readable by anyone on the
/// way. The error is a phrase that follows the url in a message.
tl::expected<BrokerAddress, std::string> parseBrokerUrl(std::string_view url);

/// Whether `host` names this machine's loopback interface.
bool isLoopbackHost(std::string_view host);

}  // namespace wrenly

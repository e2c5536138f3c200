/*
 * Turns a broker url into a host, a port and whether to use TLS, or into the reason why it cannot
 * be used. parseBrokerUrl takes the scheme off first, then the host, then the port, and last lets
 * an unencrypted url through only when isLoopbackHost accepts its host. Each reason is the rest of
 * a sentence, such as "names no host", so the caller supplies the subject.
 */
#include "broker/broker_url.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace wrenly {
namespace {

constexpr std::string_view kTlsScheme = "mqtts://";
constexpr std::string_view kPlainScheme = "mqtt://";

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr address{};
    const std::string text(host);
    // inet_pton takes only the dotted quad, not inet_aton's shorter forms ("127.1").
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

tl::expected<BrokerAddress, std::string> parseBrokerUrl(std::string_view url) {
    BrokerAddress address;
    std::string_view rest;
    if (url.starts_with(kTlsScheme)) {
        rest = url.substr(kTlsScheme.size());
    } else if (url.starts_with(kPlainScheme)) {
        rest = url.substr(kPlainScheme.size());
        address.tls = false;
        address.port = 1883;
    } else {
        return tl::unexpected(std::string("is not an mqtts:// or mqtt:// url"));
    }
    // Drops a single slash; a second one stays and is refused as part of the host or port.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

    std::string_view port;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return tl::unexpected(std::string("has no ] after its IPv6 address"));
        // For "[::1]:8883", `close` is 4, the host is "::1" and ":8883" remains.
        address.host = rest.substr(1, close - 1);
        in6_addr ignored{};
        if (inet_pton(AF_INET6, address.host.c_str(), &ignored) != 1) {
            return tl::unexpected(std::string("has no IPv6 address between its brackets"));
        }
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return tl::unexpected(std::string("has something other than :PORT after its host"));
            port = rest.substr(1);
            if (port.empty()) return tl::unexpected(std::string("has an empty port"));
        }
    } else {
        // The first colon ends the host, so an IPv6 address needs brackets: a bare "::1" ends up
        // with an empty host and is refused.
        const size_t colon = rest.find(':');
        address.host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) return tl::unexpected(std::string("has an empty port"));
        }
        if (address.host.empty()) return tl::unexpected(std::string("names no host"));
        for (char c : address.host) {
            if (!isHostCharacter(c)) {
                return tl::unexpected(std::string("has a host with a character that no host name has (") + c + ")");
            }
        }
    }
    if (!port.empty()) {
        unsigned number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        // Checking `end` refuses digits with something after them, such as "8883x", which
        // from_chars alone would read as 8883.
        if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
            return tl::unexpected("has a port that is not a number from 1 to 65535 (" + std::string(port) + ")");
        }
        address.port = static_cast<std::uint16_t>(number);
    }
    if (!address.tls && !isLoopbackHost(address.host)) {
        return tl::unexpected("would send the password and every notification unencrypted to " + address.host +
                              ", which is not this machine: use mqtts://");
    }
    return address;
}

}  // namespace wrenly

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/notification.hpp"

namespace wrenly {

// The protocol of the agent's remote socket: one JSON object per line each way, every one with
// "version": 1. A request is "post", "withdraw" or "subscribe-outcome"; an answer is "ack" (with
// the desktop's id for a post), "error" (with a reason), or "outcome" for a subscription. What
// arrives there comes from another machine: it is data for a notification, never code, paths,
// another sender or another scheme than http and https.
inline constexpr int kRemoteProtocolVersion = 1;
/// The longest request line, its newline excluded; a longer one is refused.
inline constexpr std::size_t kMostRemoteRequestBytes = 64 * 1024;
/// The longest host name, as DNS allows it.
inline constexpr std::size_t kMostHostNameBytes = 253;

/// Where a request came from. Through the agent's socket, the request names its host. Through the
/// MQTT broker, the machine is the broker user that published it (the topic says which), so the
/// request's own "host" is ignored; it carries a "uuid" instead, by which a copy that the broker
/// delivers again is known, and it may only post or withdraw.
enum class RequestChannel { socket, broker };

/// One request as the agent reads it: every field has passed its check.
struct RemoteRequest {
    enum class Kind { post, withdraw, subscribeOutcome };
    Kind kind = Kind::post;
    std::string host;  // post and withdraw through the socket: the name that the remote machine gives itself
    std::string uuid;  // through the broker: the poster's random id of this message, in lower case

    // post
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<std::string> message;
    std::optional<std::string> soundName;  // a theme sound's name, never a file
    std::optional<std::string> group;      // post: its group; withdraw: the group to withdraw, none for every one
    std::optional<Urgency> urgency;
    std::optional<std::uint32_t> displaySeconds;
    std::optional<std::string> icon;  // a theme icon's name, never a file
    std::vector<std::string> actions;
    std::optional<std::string> open;  // an http or https URL

    std::int64_t identifier = 0;  // subscribe-outcome: the desktop's id that a post was acknowledged with
};

/// Reads one request line (without its newline), or one message's payload through the broker.
/// None when it is refused; `refusal` then says why, in words for the log of the desktop and the
/// answer to the remote machine.
std::optional<RemoteRequest> readRemoteRequest(std::string_view line, std::string& refusal,
                                               RequestChannel channel = RequestChannel::socket);

/// Whether the text is a UUID in its textual form (8-4-4-4-12 hexadecimal digits).
bool isUuid(std::string_view text);

/// Whether the text is a host name by RFC 1123: dot-separated labels of 1 to 63 letters, digits
/// and hyphens, none starting or ending with a hyphen, 253 bytes at most.
bool isHostName(std::string_view text);

// The answers, each one line with its newline.
std::string remoteAcknowledgement(std::optional<std::int64_t> identifier);
std::string remoteError(const std::string& reason);
/// `outcome`: "clicked", "action", "dismissed", "expired" or "removed"; `action` for "action".
std::string remoteOutcome(std::int64_t identifier, const std::string& outcome, const std::optional<std::string>& action);

}  // namespace wrenly

/*
 * Builds the MQTT topics for posts and their replies, and recognises them again when a message
 * arrives. Both directions share the same level constants, so a topic that postTopic makes from a
 * machine name is one that machineOfPostTopic accepts. The functions keep no state, and the
 * parsing ones refuse a topic that does not fit as a whole.
 */
#include "broker/broker_topics.hpp"

namespace wrenly {
namespace {

constexpr std::string_view kPostLevel = "/post/";
constexpr std::string_view kReplyLevel = "/reply/";
constexpr std::string_view kNotificationLevel = "/notification";

/// The rest of `text` after `start`, when it begins with it.
std::optional<std::string_view> after(std::string_view text, std::string_view start) {
    // None means another start; an empty rest means that `text` was exactly `start`.
    if (!text.starts_with(start)) return std::nullopt;
    return text.substr(start.size());
}

}  // namespace

bool isMachineName(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    const auto isAlphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!isAlphanumeric(text.front())) return false;
    for (char c : text.substr(1)) {
        // Leaves out '/', '+' and '#', so a name is always one topic level and never a wildcard.
        if (!isAlphanumeric(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

std::string postTopic(std::string_view prefix, std::string_view user) {
    return std::string(prefix) + std::string(kPostLevel) + std::string(user) + std::string(kNotificationLevel);
}

std::string postSubscription(std::string_view prefix) { return postTopic(prefix, "+"); }

std::optional<std::string> machineOfPostTopic(std::string_view prefix, std::string_view topic) {
    const auto rest = after(topic, prefix);
    if (!rest) return std::nullopt;
    const auto level = after(*rest, kPostLevel);
    if (!level || !level->ends_with(kNotificationLevel)) return std::nullopt;
    // "wrenly/post/box1/notification" leaves "box1"; "wrenly/post/a/b/notification" leaves "a/b",
    // which isMachineName refuses for its slash.
    const std::string_view user = level->substr(0, level->size() - kNotificationLevel.size());
    if (!isMachineName(user)) return std::nullopt;
    return std::string(user);
}

std::string replyTopic(std::string_view prefix, std::string_view user, std::string_view key) {
    return std::string(prefix) + std::string(kReplyLevel) + std::string(user) + "/" + std::string(key);
}

bool isReplyTopicOf(std::string_view prefix, std::string_view user, std::string_view topic) {
    const auto key = after(topic, replyTopic(prefix, user, ""));
    // The whole topic is searched too, because a wildcard could also sit in the prefix or user.
    return key && !key->empty() && key->find_first_of("/+#") == std::string_view::npos &&
           topic.find_first_of("+#") == std::string_view::npos;
}

}  // namespace wrenly

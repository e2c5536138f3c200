#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenly {

// The topics that posts and their outcomes travel on. A machine is known by its user on the
// broker, which the broker's ACL ties to the USER level of the topics that it may use: never by
// anything in a message.

/// A broker user name that may be shown and stored as a machine's name: a letter or digit, then
/// up to 63 letters, digits, dots, underscores or hyphens.
bool isMachineName(std::string_view text);

/// PREFIX/post/USER/notification: where the machine USER publishes its posts and withdrawals.
std::string postTopic(std::string_view prefix, std::string_view user);
/// PREFIX/post/+/notification: what the desktop subscribes to.
std::string postSubscription(std::string_view prefix);
/// The USER level of a topic of exactly postTopic's shape whose USER is a machine name, else none.
std::optional<std::string> machineOfPostTopic(std::string_view prefix, std::string_view topic);

/// PREFIX/reply/USER/KEY: where the outcome of USER's post KEY comes back.
std::string replyTopic(std::string_view prefix, std::string_view user, std::string_view key);
/// Whether `topic` is exactly PREFIX/reply/USER/ONE-LEVEL, with no wildcard: the only topics the
/// desktop answers a post of USER on.
bool isReplyTopicOf(std::string_view prefix, std::string_view user, std::string_view topic);

}  // namespace wrenly

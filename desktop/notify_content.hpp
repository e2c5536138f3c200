#pragma once

#include <optional>
#include <string>

#include "store/user_notification.hpp"

namespace wrenly {

/// What the sender's desktop entry ("SENDER.desktop") says about it.
struct SenderEntry {
    std::string name;
    std::string icon;  // the entry's Icon value as written, empty when it has none
};

/// The sender's desktop entry, found by the XDG rules; none when it has no entry.
std::optional<SenderEntry> senderEntry(const std::string& sender);

enum class BodyMarkup { plain, escaped };

/// The arguments of one Notify call, apart from replaces_id and expire_timeout.
struct NotifyContent {
    std::string applicationName;
    std::string applicationIcon;
    std::string summary;
    std::string body;
    std::optional<std::string> desktopEntry;
    std::optional<std::string> soundName;  // a theme sound's name
    std::optional<std::string> soundFile;  // a sound given by its absolute path
};

/// Builds what the server is shown for a notification. The subtitle takes the body's first line;
/// with markup it is bold and every text is escaped, so that no text is ever taken for markup.
NotifyContent notifyContent(const UserNotification& notification, const std::optional<SenderEntry>& entry,
                            BodyMarkup markup);

/// Text with '&', '<' and '>' escaped for the body markup that freedesktop notification servers read.
std::string escapeBodyMarkup(const std::string& text);

}  // namespace wrenly

#pragma once

#include <optional>
#include <string>

#include "store/notification.hpp"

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
    std::optional<std::string> imagePath;  // an icon given by its absolute path
};

/// The most of a text that the server is sent, in bytes (the body takes a subtitle and a message).
/// The centre keeps every text whole; a longer one is shown shortened, ending in an ellipsis, so
/// that no Notify comes near the bus's limit on a message, past which the bus disconnects the agent.
inline constexpr size_t kShownTextBytes = 4 * 1024;
inline constexpr size_t kShownMessageBytes = 64 * 1024;

/// Builds what the server is shown for a notification. The subtitle takes the body's first line;
/// with markup it is bold and every text is escaped, so that no text is ever taken for markup.
NotifyContent notifyContent(const Notification& notification, const std::optional<SenderEntry>& entry,
                            BodyMarkup markup);

/// The label of the notification's default action, which servers that show it as a button print:
/// what a click does, in the order the tool does it ("Open Example Editor, run command"). `activated`
/// is the desktop entry of the application that -activate names, when it has one.
std::string defaultActionLabel(const Notification& notification, const std::optional<SenderEntry>& activated);

/// Text with '&', '<' and '>' escaped for the body markup that freedesktop notification servers read,
/// and a carriage return written as a character reference, so that the server shows the text as it is.
std::string escapeBodyMarkup(const std::string& text);

}  // namespace wrenly

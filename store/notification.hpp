#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wrenly {

/// A notification's user-info: its click's actions and its group, under the keys below, each
/// present only when its option was given. The store keeps each key's value, with its exact
/// bytes, in a column of its own, and no other key; `wrenly-centre list` prints them in the
/// field "userInfo".
using UserInfo = std::map<std::string, std::string>;

// The user-info's keys. Stored keys, and part of `wrenly-centre list`'s output: they must never
// change, whatever the code calls what they hold.
inline constexpr const char* kGroupKey = "groupID";          // -group
inline constexpr const char* kDesktopEntryKey = "bundleID";  // -activate: the desktop-entry id to activate
inline constexpr const char* kCommandKey = "command";        // -execute: the shell command to run
inline constexpr const char* kOpenKey = "open";              // -open: the URL to open, percent-escaped

/// A notification as a desktop notification server shows it. The server's id means something
/// only to the server instance that gave it: a server started anew, or after a new login, gives
/// the same ids to other notifications, of other programs too.
struct ServerCopy {
    std::uint32_t identifier = 0;
    std::string instance;  // which server instance: its bus's id and its unique name there

    bool operator==(const ServerCopy&) const = default;
};

/// How urgent the desktop is told a notification is: the freedesktop "urgency" hint's values.
enum class Urgency : std::uint8_t { low = 0, normal = 1, critical = 2 };

/// "low", "normal" or "critical"; and back, none for any other text.
const char* urgencyName(Urgency urgency);
std::optional<Urgency> urgencyNamed(const std::string& name);

/// One notification, as the sender builds it and as the centre hands it back.
struct Notification {
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<std::string> message;  // the -message text: the "message" of the store and of listings
    std::optional<std::string> soundName;
    UserInfo userInfo;
    // How the desktop shows it; none (empty) leaves the server's own choice.
    std::optional<std::uint32_t> displaySeconds;  // how long it stays on screen; 0: until dealt with
    std::optional<Urgency> urgency;
    std::optional<std::string> icon;   // an icon-theme name or an absolute path
    std::vector<std::string> actions;  // button labels, in order; none contains a comma

    // Set by the centre when it stores the notification.
    std::optional<std::int64_t> identifier;  // unique across all senders, never reused
    std::string sender;
    std::optional<std::int64_t> deliveredAt;  // microseconds since the epoch, UTC
    std::optional<ServerCopy> serverCopy;     // while a desktop notification server shows it

    bool operator==(const Notification&) const = default;
};

/// The user-info's value for the key, or none when the notification has none.
std::optional<std::string> userInfoValue(const Notification& notification, const std::string& key);

/// The text form of a delivery date: "YYYY-MM-DD HH:MM:SS +0000".
std::string deliveryDateDescription(std::int64_t microsecondsSinceEpoch);

/// The line that a removal prints on standard output for each notification it removes.
std::string removalNotice(std::int64_t deliveredAt);

/// The delivery date as an ISO 8601 UTC instant with microseconds: "2026-12-16T13:39:23.123456Z".
std::string deliveryDateIso8601(std::int64_t microsecondsSinceEpoch);

}  // namespace wrenly

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenly {

/// The sender of every notification that came over the agent's remote socket: "remote:HOST", HOST as
/// the remote machine names itself. No desktop-entry id has a colon, so none is taken for one.
inline constexpr std::string_view kRemoteSenderPrefix = "remote:";

inline std::string remoteSender(const std::string& host) { return std::string(kRemoteSenderPrefix) + host; }

/// The host of a remote sender; none for any other sender.
inline std::optional<std::string> remoteSenderHost(const std::string& sender) {
    if (!sender.starts_with(kRemoteSenderPrefix)) return std::nullopt;
    return sender.substr(kRemoteSenderPrefix.size());
}

/// The group that a remote machine's group is stored under on the desktop: its own, apart from the
/// desktop's and every other machine's ("HOST:GROUP"; a host name has no colon).
inline std::string remoteGroup(const std::string& host, const std::string& group) { return host + ":" + group; }

}  // namespace wrenly

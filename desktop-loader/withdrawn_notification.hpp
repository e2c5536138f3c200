#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "store/notification.hpp"

namespace wrenly {

/// A notification that the tool removed from the centre, for the agent to take off the screen or
/// to update in place: the server's copy as the store recorded it, which an agent that did not
/// show it itself (a new one, after a crash) can still reach.
struct WithdrawnNotification {
    std::int64_t identifier = 0;
    std::optional<ServerCopy> serverCopy;
};

/// The most notifications that one call to the agent may name: beyond, the agent refuses the
/// call, and the tool sends more in several calls.
inline constexpr std::size_t kMostNotificationsPerCall = 10'000;

}  // namespace wrenly

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop-loader/withdrawn_notification.hpp"

// The agent's local socket carries the two calls of the centre's bus interface that a delivery
// makes, with the same arguments, so that a delivery to a running agent needs no bus client:
//   present  (text centre, u64 id, notifications replaced)  answered by shown or refused
//   withdraw (text centre, notifications removed)           not answered
//   shown    (u32 server id)
//   refused  (u8 failure, text message)
// Each message is a frame: its size as a little-endian u32, then one byte of kind and the fields;
// integers little-endian, a text as its u32 size and bytes, notifications as a u32 count and per
// notification its u64 id, u32 server id (0: none) and text server instance.

namespace wrenly {

enum class SocketMessageKind : std::uint8_t { present = 1, withdraw = 2, shown = 3, refused = 4 };

/// Why the agent refused a present, as the bus interface's errors tell it.
enum class SocketRefusal : std::uint8_t {
    otherCentre = 1,
    notInCentre = 2,
    noNotificationServer = 3,
    ending = 4,  // the agent is ending: the call should go to the next one, through the bus
    failed = 5,
};

struct SocketMessage {
    SocketMessageKind kind = SocketMessageKind::refused;
    std::string centre;                                // present, withdraw
    std::int64_t identifier = 0;                       // present
    std::vector<WithdrawnNotification> notifications;  // present, withdraw
    std::uint32_t serverIdentifier = 0;                // shown
    SocketRefusal refusal = SocketRefusal::failed;     // refused
    std::string text;                                  // refused: the message
};

/// The largest frame either side takes: kMostNotificationsPerCall notifications with room to spare.
inline constexpr std::size_t kMostSocketFrameBytes = 8u << 20;

/// The message as one frame.
std::string socketFrame(const SocketMessage& message);

enum class SocketDecoding { message, incomplete, malformed };

/// Takes the first whole frame off `buffer` into `message`; `incomplete` leaves the buffer for
/// more bytes to come; `malformed` (an unknown kind, fields that do not fit the frame, a frame
/// over kMostSocketFrameBytes) means the peer cannot be understood any more.
SocketDecoding takeSocketMessage(std::string& buffer, SocketMessage& message);

}  // namespace wrenly

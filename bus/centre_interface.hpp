#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop-loader/withdrawn_notification.hpp"
#include "store/notification.hpp"

// org.wrenly.NotificationCentre1, the centre's own interface on the session bus: the agent
// (`wrenly-centre serve`) serves it, the tool's desktop module and `wrenly-centre watch` call it.
// Every call carries the caller's centre directory, which must be the agent's:
//   Present(s centre, t id, a(tus) replaced) -> (u server_id)
//       shows the stored notification (a delivery under way); a shown notification of `replaced`
//       (the notifications of its group that it is to replace) is updated in place. The others
//       stay until the tool, its delivery done, withdraws them.
//   Withdraw(s centre, a(tus) removed)
//       takes the removed notifications off the screen.
//   WithdrawClicked(s centre, a(tus) clicked, s action)
//       as Withdraw, for notifications that a click took out of the centre: the click on the
//       button labelled `action`, or on the notification itself when `action` is empty. Tells
//       the click, unless the agent started that click itself.
//   signal Event(s event, t id, a{sv} details)
//       what happened to a notification (centreEventName); details hold "group" (ay) and
//       "action" (s) when the event has them, and "store" (s), the identity of the store that
//       held the notification, since a store made anew gives the same ids again.
// (tus): the centre's id, the server's id (0: none) and the server instance that gave it.

namespace wrenly {

inline constexpr const char* kCentreBusName = "org.wrenly.NotificationCentre";
inline constexpr const char* kCentreObjectPath = "/org/wrenly/NotificationCentre";
inline constexpr const char* kCentreInterface = "org.wrenly.NotificationCentre1";
/// Read-only property: the centre directory whose store the agent serves.
inline constexpr const char* kCentreDirectoryProperty = "CentreDirectory";
inline constexpr const char* kCentreEventSignal = "Event";

/// Why the agent did not show a notification. Each is a D-Bus error of its own, which the tool acts on.
enum class PresentFailure {
    otherCentre,           // the agent serves another centre directory than the tool's
    notInCentre,           // the agent's store does not hold the notification (any more)
    noNotificationServer,  // nothing can show notifications on this bus
    ending,                // the agent is ending; a new call reaches the next agent
    failed,
};

/// The D-Bus error name of a failure, and back; every unknown name is `failed`.
const char* presentFailureName(PresentFailure failure);
PresentFailure presentFailureNamed(const char* name);

/// The answer to a Present: the server's id of the copy that shows the notification, or why none does.
struct PresentResult {
    std::optional<std::uint32_t> serverIdentifier;  // when shown
    PresentFailure failure = PresentFailure::failed;
    std::string error;
};

/// The message the agent and the tool give when they serve different centres.
std::string otherCentreMessage(const std::string& agentDirectory, const std::string& toolDirectory);

/// What happened to a notification of the centre, as the agent tells whoever listens.
struct CentreEvent {
    enum class Kind { delivered, shown, clicked, action, dismissed, expired, removed };
    Kind kind = Kind::delivered;
    std::int64_t identifier = 0;
    std::optional<std::string> group;   // the notification's group ID, when it has one
    std::optional<std::string> action;  // the button's label, for `action`
    std::string store = {};             // the identity of the store that held it; empty: not told

    bool operator==(const CentreEvent&) const = default;
};

/// "delivered", "shown", "clicked", "action", "dismissed", "expired" or "removed".
const char* centreEventName(CentreEvent::Kind kind);

/// The signal's arguments, and back; none when they are not an event of this interface.
GVariant* centreEventVariant(const CentreEvent& event);
std::optional<CentreEvent> centreEventFrom(GVariant* parameters);

/// The (tus) array that carries removed notifications, and the centre's ids that it names.
GVariant* withdrawnNotificationsVariant(const std::vector<WithdrawnNotification>& removed);
std::vector<std::int64_t> notificationIdentifiersFrom(GVariant* array);

}  // namespace wrenly

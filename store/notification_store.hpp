#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/notification.hpp"
#include "store/store_result.hpp"

namespace wrenly {

/// The copy on a server of a notification that left the centre, as the store recorded it at that
/// moment, for the agent to take off the screen.
struct LeftCopy {
    std::int64_t identifier = 0;  // the notification's, in the centre that it left
    std::optional<std::string> group;
    std::vector<std::string> actions;  // the labels of its buttons
    ServerCopy copy;
};

/// The centre's notifications as the agent sees them. Abstract so that the agent can be driven
/// without a database. Every operation fills `error` with the failing step when it fails, or
/// returns it as the failure of its result.
class NotificationStore {
public:
    virtual ~NotificationStore() = default;

    /// None when no notification has the id; a delivery under way is found too.
    virtual StoreResult<std::optional<Notification>> findNotification(std::int64_t identifier) = 0;

    /// Stores the notification and fills in its identifier.
    virtual bool insertNotification(Notification& notification, std::string& error) = 0;

    virtual bool removeNotification(std::int64_t identifier, std::string& error) = 0;

    /// Records which server shows the notification, or that none does. A copy shows one
    /// notification: recording it for this one clears it, in the same step, from any other that it
    /// was recorded for (the one that this one replaced in place). Not there when the store no
    /// longer holds the notification (removed meanwhile), and then nothing changes.
    virtual StoreResult<RowOutcome> setServerCopy(std::int64_t identifier, const std::optional<ServerCopy>& copy) = 0;

    /// Notifications that a desktop notification server shows, deliveries under way included.
    virtual bool shownNotifications(std::vector<Notification>& shown, std::string& error) = 0;

    /// Of the ids, those of the notifications that the store holds, deliveries under way included.
    virtual bool heldNotifications(const std::vector<std::int64_t>& identifiers, std::set<std::int64_t>& held,
                                   std::string& error) = 0;

    /// Takes out of the store the copies recorded for notifications that left the centre while a
    /// server showed them: those of the ids, and any other that was recorded at least `unclaimedFor`
    /// ago (zero: every one; none: no other).
    virtual bool takeLeftCopies(const std::vector<std::int64_t>& identifiers,
                                std::optional<std::chrono::seconds> unclaimedFor, std::vector<LeftCopy>& taken,
                                std::string& error) = 0;

    /// Makes sure that what is read is the store at the centre's path now: when that file was
    /// removed or replaced (a user clearing the centre, a restore from a backup), lets go of it
    /// and opens the one there now, or stands for an empty store while there is none. Replaced
    /// then tells the caller that the ids it holds from before name other notifications, or none.
    virtual StoreResult<StoreFile> followReplacement() = 0;

    /// A random text made with the store, which no store before or after it has: an id names a
    /// notification only together with it, since a store made anew gives the same ids again.
    virtual std::string identity() = 0;
};

}  // namespace wrenly

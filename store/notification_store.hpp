#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/user_notification.hpp"

namespace wrenly {

/// The centre's notifications as the agent sees them. Abstract so that the agent can be driven
/// without a database. Every operation fills `error` with the failing step when it fails.
class NotificationStore {
public:
    virtual ~NotificationStore() = default;

    /// `found` is left empty when no notification has the id.
    virtual bool findNotification(std::int64_t identifier, std::optional<UserNotification>& found,
                                  std::string& error) = 0;

    /// Stores the notification and fills in its identifier.
    virtual bool insertNotification(UserNotification& notification, std::string& error) = 0;

    virtual bool removeNotification(std::int64_t identifier, std::string& error) = 0;

    /// Records which server shows the notification, or that none does. `held` tells whether the
    /// store still holds the notification: false when it was removed meanwhile.
    virtual bool setServerCopy(std::int64_t identifier, const std::optional<ServerCopy>& copy, bool& held,
                               std::string& error) = 0;

    /// Notifications that a desktop notification server shows.
    virtual bool shownNotifications(std::vector<UserNotification>& shown, std::string& error) = 0;

    /// Makes sure that what is read is the store at the centre's path now: when that file was
    /// removed or replaced (a user clearing the centre, a restore from a backup), lets go of it
    /// and opens the one there now, or stands for an empty store while there is none. `replaced`
    /// then tells the caller that the ids it holds from before name other notifications, or none.
    virtual bool followReplacement(bool& replaced, std::string& error) = 0;

    /// A random text made with the store, which no store before or after it has: an id names a
    /// notification only together with it, since a store made anew gives the same ids again.
    virtual std::string identity() = 0;
};

}  // namespace wrenly

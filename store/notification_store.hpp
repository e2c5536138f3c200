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

    virtual bool setServerIdentifier(std::int64_t identifier, std::optional<std::uint32_t> serverIdentifier,
                                     std::string& error) = 0;

    /// Notifications that a desktop notification server shows.
    virtual bool shownNotifications(std::vector<UserNotification>& shown, std::string& error) = 0;
};

}  // namespace wrenly

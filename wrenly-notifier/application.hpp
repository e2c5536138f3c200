#pragma once

#include <map>
#include <optional>
#include <string>

#include "store/user_notification.hpp"
#include "system/exit_status.hpp"

namespace wrenly {

/// The launch notification's user-info key under which a launch for a click carries the clicked
/// notification.
inline constexpr const char* NSApplicationLaunchUserNotificationKey = "NSApplicationLaunchUserNotificationKey";

struct LaunchNotification {
    std::map<std::string, UserNotification> userInfo;
    /// The notification server's token for the click, for the application that the click raises.
    std::optional<std::string> activationToken;
    /// The label of the button that the click chose; none for a click on the notification itself.
    std::optional<std::string> action;
};

/// Starts the tool: looks up the clicked notification of a launch for a click (a launch for a
/// click on a notification that is not in the centre ends there, with status 1), hands the
/// launch to the one AppDelegate, then runs the event loop until the delegate ends the run.
/// Returns the run's exit status.
int applicationMain(int argc, char** argv);

}  // namespace wrenly

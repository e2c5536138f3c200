#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/user_notification.hpp"

namespace wrenly {

/// The launch notification's user-info key under which a launch for a click carries the clicked
/// notification.
inline constexpr const char* NSApplicationLaunchUserNotificationKey = "NSApplicationLaunchUserNotificationKey";

struct LaunchNotification {
    std::map<std::string, UserNotification> userInfo;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(const LaunchNotification& notification) = 0;
};

using ApplicationDelegateFactory = std::unique_ptr<ApplicationDelegate> (*)();

/// Starts the application: creates the one delegate, sends it applicationDidFinishLaunching
/// once, then runs the event loop until something ends the process.
int applicationMain(int argc, char** argv, ApplicationDelegateFactory createDelegate);

/// Every argument of the process, the program's path first.
const std::vector<std::string>& processArguments();

}  // namespace wrenly

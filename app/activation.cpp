#include "app/app_delegate.hpp"
#include "platform/exit_status.hpp"

namespace wrenly {

void AppDelegate::userActivatedNotification(const platform::UserNotification&) {
    platform::exitWith(platform::ExitStatus::failure);
}

bool AppDelegate::activateAppWithBundleID(const std::string&) { return false; }

bool AppDelegate::executeShellCommand(const std::string&) { return false; }

}  // namespace wrenly

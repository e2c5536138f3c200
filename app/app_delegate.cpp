/*
 * Makes the application's delegate and gives its methods one shared way to log a notification
 * centre's failure and end the process.
 */
#include "app/app_delegate.hpp"

#include "platform/exit_status.hpp"
#include "platform/log.hpp"

namespace wrenly {

std::unique_ptr<platform::ApplicationDelegate> AppDelegate::create() { return std::make_unique<AppDelegate>(); }

void AppDelegate::exitWithCentreFailure(const std::string& reason) {
    platform::logEntry("%@", {reason});
    platform::exitWith(platform::ExitStatus::failure);
}

}  // namespace wrenly

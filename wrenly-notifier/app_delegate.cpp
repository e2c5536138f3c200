/*
 * Ends a run whose centre failed: the reason is logged first, then the run exits with the failure
 * status.
 */
#include "wrenly-notifier/app_delegate.hpp"

#include "system/exit_status.hpp"
#include "system/log.hpp"

namespace wrenly {

std::unique_ptr<ApplicationDelegate> AppDelegate::create() { return std::make_unique<AppDelegate>(); }

void AppDelegate::exitWithCentreFailure(const std::string& reason) {
    logEntry("%@", {reason});
    exitWith(ExitStatus::failure);
}

}  // namespace wrenly

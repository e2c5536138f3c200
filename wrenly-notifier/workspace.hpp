#pragma once

#include <string>
#include <vector>

namespace wrenly {

/// The identifier that the running-applications list holds while a notification centre runs.
inline constexpr const char* kNotificationCentreIdentifier = "com.apple.notificationcenterui";

/// The identifiers of the applications that run for the current user, as far as the tool cares:
/// the notification centre, when it can run.
std::vector<std::string> runningApplicationIdentifiers();

}  // namespace wrenly

#include "wrenly-notifier/application.hpp"

#include <cstdlib>
#include <optional>
#include <vector>

#include "store/centre_directory.hpp"
#include "system/click_environment.hpp"
#include "system/file_size_limit.hpp"
#include "system/log.hpp"
#include "system/notification_identifier.hpp"
#include "wrenly-notifier/app_delegate.hpp"
#include "wrenly-notifier/run_loop.hpp"
#include "wrenly-notifier/user_notification_center.hpp"

namespace wrenly {
namespace {

std::optional<std::string> takeEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string taken = value;
    unsetenv(name);
    return taken;
}

// None when the run cannot go on: the store cannot be read, or the launch is for a click on a
// notification that the centre does not hold (removed meanwhile, or never there). Such a launch
// is no shell launch either: it reads nothing and delivers nothing.
std::optional<LaunchNotification> makeLaunchNotification(UserNotificationCenter& center,
                                                         const std::optional<std::string>& activatedIdentifier) {
    LaunchNotification launch;
    if (!activatedIdentifier) return launch;
    std::optional<std::int64_t> identifier = parseNotificationIdentifier(*activatedIdentifier);
    std::optional<UserNotification> clicked;
    if (identifier) {
        std::string error;
        if (!center.deliveredNotificationWithIdentifier(*identifier, clicked, error)) {
            logFailure("%@", {error});
            return std::nullopt;
        }
    }
    if (!clicked) {
        logFailure("No delivered notification with id %@ was found for this launch.", {*activatedIdentifier});
        return std::nullopt;
    }
    launch.userInfo.emplace(NSApplicationLaunchUserNotificationKey, std::move(*clicked));
    // Either variable carries the token; the one for Wayland is the newer.
    std::optional<std::string> startupIdentifier = takeEnvironmentVariable(kStartupIdentifierVariable);
    launch.activationToken = takeEnvironmentVariable(kActivationTokenVariable);
    if (!launch.activationToken) launch.activationToken = startupIdentifier;
    // Left in the environment: the notification's command reads it.
    if (const char* action = std::getenv(kActionVariable); action != nullptr) launch.action = action;
    return launch;
}

}  // namespace

int applicationMain(int argc, char** argv) {
    setLogFileDirectory(centreDirectoryPath);
    failWritesPastFileSizeLimit();
    std::optional<std::string> activatedIdentifier = takeEnvironmentVariable(kActivatedNotificationVariable);
    // Declared first, so that it outlives everything that may quit it or wait in it.
    RunLoop loop;
    UserNotificationCenter center;
    std::optional<LaunchNotification> launch = makeLaunchNotification(center, activatedIdentifier);
    if (!launch) return static_cast<int>(ExitStatus::failure);

    AppDelegate delegate(std::vector<std::string>(argv, argv + argc), center, loop);
    if (std::optional<ExitStatus> status = delegate.applicationDidFinishLaunching(*launch)) {
        return static_cast<int>(*status);
    }
    return static_cast<int>(loop.run());
}

}  // namespace wrenly

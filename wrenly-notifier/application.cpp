#include "wrenly-notifier/application.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "system/click_launch.hpp"
#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"
#include "system/log.hpp"
#include "wrenly-notifier/user_notification_center.hpp"

namespace wrenly {
namespace {

std::vector<std::string> g_arguments;

std::optional<std::string> takeEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string taken = value;
    unsetenv(name);
    return taken;
}

LaunchNotification makeLaunchNotification(const std::optional<std::string>& activatedIdentifier) {
    LaunchNotification launch;
    if (!activatedIdentifier) return launch;
    std::optional<std::int64_t> identifier = parseNotificationIdentifier(*activatedIdentifier);
    std::optional<UserNotification> clicked;
    if (identifier) {
        std::string error;
        if (!UserNotificationCenter::systemNotificationCenter().deliveredNotificationWithIdentifier(*identifier,
                                                                                                    clicked, error)) {
            logEntry("%@", {error});
            exitWith(ExitStatus::failure);
        }
    }
    if (clicked) {
        launch.userInfo.emplace(NSApplicationLaunchUserNotificationKey, std::move(*clicked));
    } else {
        logEntry("No delivered notification with id %@ was found for this launch.", {*activatedIdentifier});
    }
    return launch;
}

}  // namespace

void exitWith(ExitStatus status) { std::exit(static_cast<int>(status)); }

const std::vector<std::string>& processArguments() { return g_arguments; }

int applicationMain(int argc, char** argv, ApplicationDelegateFactory createDelegate) {
    std::optional<std::string> activatedIdentifier = takeEnvironmentVariable(kActivatedNotificationVariable);
    g_arguments.assign(argv, argv + argc);

    std::unique_ptr<ApplicationDelegate> delegate = createDelegate();
    delegate->applicationDidFinishLaunching(makeLaunchNotification(activatedIdentifier));

    GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    g_main_loop_run(loop.get());
    return 0;
}

}  // namespace wrenly

/*
 * Turns the environment variables of a click launch into a ClickLaunch. Without the identifier
 * variable the result is an empty launch, which is a run from a shell; with it, the notification
 * has to be found in the centre before the token and button are read.
 */
#include "wrenly-notifier/click_launch.hpp"

#include <cstdlib>

#include "system/click_environment.hpp"
#include "system/log.hpp"
#include "system/notification_identifier.hpp"

namespace wrenly {
namespace {

std::optional<std::string> takeEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied before unsetenv, which may invalidate the pointer that getenv gave. A variable that
    // is set but empty gives an empty string, not none.
    std::string taken = value;
    unsetenv(name);
    return taken;
}

}  // namespace

std::optional<ClickLaunch> readClickLaunch(NotificationCentre& centre) {
    ClickLaunch launch;
    std::optional<std::string> activatedIdentifier = takeEnvironmentVariable(kActivatedNotificationVariable);
    if (!activatedIdentifier) return launch;
    // An identifier that does not parse skips the lookup and ends in the same "not found" failure
    // below.
    std::optional<std::int64_t> identifier = parseNotificationIdentifier(*activatedIdentifier);
    if (identifier) {
        std::string error;
        if (!centre.findDelivered(*identifier, launch.clicked, error)) {
            logFailure("%s", {error});
            return std::nullopt;
        }
    }
    if (!launch.clicked) {
        logFailure("No delivered notification with id %s was found for this launch.", {*activatedIdentifier});
        return std::nullopt;
    }
    // Either variable carries the token; the one for Wayland is the newer.
    std::optional<std::string> startupIdentifier = takeEnvironmentVariable(kStartupIdentifierVariable);
    launch.activationToken = takeEnvironmentVariable(kActivationTokenVariable);
    if (!launch.activationToken) launch.activationToken = startupIdentifier;
    // Left in the environment: the notification's command reads it.
    if (const char* button = std::getenv(kActionVariable); button != nullptr) launch.button = button;
    return launch;
}

}  // namespace wrenly

/*
 * Handles a click on a notification: removes it from the centre, logs its contents, then carries
 * out the actions stored in its user info. Each step reports into one success flag, which becomes
 * the exit status at the end, so a failure never keeps later steps from being tried.
 */
#include "app/app_delegate.hpp"
#include "platform/application_finder.hpp"
#include "platform/exit_status.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"

namespace wrenly {

using platform::userInfoValue;

void AppDelegate::userActivatedNotification(const platform::UserNotification& notification) {
    bool success = true;

    // First, and whatever the actions do: a clicked notification leaves the centre.
    std::string error;
    // A failed removal is logged and makes the exit status a failure, but the actions still run.
    if (!platform::UserNotificationCenter::defaultUserNotificationCenter().removeDeliveredNotification(notification,
                                                                                                        error)) {
        platform::logEntry("%@", {error});
        success = false;
    }

    std::optional<std::string> groupID = userInfoValue(notification, "groupID");
    std::optional<std::string> bundleID = userInfoValue(notification, "bundleID");
    std::optional<std::string> command = userInfoValue(notification, "command");
    std::optional<std::string> open = userInfoValue(notification, "open");

    platform::logEntry("User activated notification:");
    platform::logEntry(" group ID: %@", {groupID});
    platform::logEntry("    title: %@", {notification.title});
    platform::logEntry(" subtitle: %@", {notification.subtitle});
    platform::logEntry("  message: %@", {notification.informativeText});
    platform::logEntry("bundle ID: %@", {bundleID});
    platform::logEntry("  command: %@", {command});
    platform::logEntry("     open: %@", {open});

    // Every present action is attempted, in this order, whatever the ones before it gave.
    if (bundleID) success = activateAppWithBundleID(*bundleID) && success;
    // The call stands left of && so that it runs even when success is already false. If the
    // application is not found but the command works, the command has run and the status is still
    // failure.
    if (command) success = executeShellCommand(*command) && success;
    if (open) {
        std::optional<platform::URL> url = platform::URL::URLWithString(*open);
        // Stays false on both failing paths, a text that is no URL and a URL that does not open.
        bool opened = false;
        if (!url) {
            platform::logEntry("Unable to open %@: it is not a URL.", {*open});
        } else if (!platform::openURL(*url, error)) {
            platform::logEntry("Unable to open %@: %@", {*open, error});
        } else {
            opened = true;
        }
        success = opened && success;
    }

    platform::exitWith(success ? platform::ExitStatus::success : platform::ExitStatus::failure);
}

// False only when no application has this identifier.
bool AppDelegate::activateAppWithBundleID(const std::string& bundleID) {
    std::optional<platform::InstalledApplication> application =
        platform::InstalledApplication::applicationWithBundleIdentifier(bundleID);
    if (!application) {
        platform::logEntry("Unable to find an application with the specified bundle indentifier.");
        return false;
    }
    // Found is what counts; a launch that fails is worth a log entry, not a failed click.
    std::string error;
    if (!application->activate(error)) platform::logEntry("Unable to activate %@: %@", {bundleID, error});
    return true;
}

}  // namespace wrenly

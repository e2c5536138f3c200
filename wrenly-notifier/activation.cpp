#include "wrenly-notifier/app_delegate.hpp"
#include "desktop/application_finder.hpp"
#include "system/log.hpp"
#include "desktop/url.hpp"

namespace wrenly {


ExitStatus AppDelegate::userActivatedNotification(const UserNotification& notification) {
    bool success = true;

    // First, and whatever the actions do: a clicked notification leaves the centre.
    std::string error;
    if (!m_center.removeDeliveredNotification(notification, error)) {
        logEntry("%@", {error});
        success = false;
    }

    std::optional<std::string> groupID = userInfoValue(notification, "groupID");
    std::optional<std::string> bundleID = userInfoValue(notification, "bundleID");
    std::optional<std::string> command = userInfoValue(notification, "command");
    std::optional<std::string> open = userInfoValue(notification, "open");

    logEntry("User activated notification:");
    logEntry(" group ID: %@", {groupID});
    logEntry("    title: %@", {notification.title});
    logEntry(" subtitle: %@", {notification.subtitle});
    logEntry("  message: %@", {notification.informativeText});
    logEntry("bundle ID: %@", {bundleID});
    logEntry("  command: %@", {command});
    logEntry("     open: %@", {open});

    // Every present action is attempted, in this order, whatever the ones before it gave.
    if (bundleID) success = activateAppWithBundleID(*bundleID) && success;
    if (command) success = executeShellCommand(*command) && success;
    if (open) {
        std::optional<URL> url = URL::URLWithString(*open);
        bool opened = false;
        if (!url) {
            logEntry("Unable to open %@: it is not a URL.", {*open});
        } else if (!openURL(*url, error)) {
            logEntry("Unable to open %@: %@", {*open, error});
        } else {
            opened = true;
        }
        success = opened && success;
    }

    return success ? ExitStatus::success : ExitStatus::failure;
}

bool AppDelegate::activateAppWithBundleID(const std::string& bundleID) {
    std::optional<InstalledApplication> application =
        InstalledApplication::applicationWithBundleIdentifier(bundleID);
    if (!application) {
        logEntry("Unable to find an application with the specified bundle indentifier.");
        return false;
    }
    // Found is what counts; a launch that fails is worth a log entry, not a failed click.
    std::string error;
    if (!application->activate(error)) logEntry("Unable to activate %@: %@", {bundleID, error});
    return true;
}

}  // namespace wrenly

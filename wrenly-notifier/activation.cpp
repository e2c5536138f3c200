#include "desktop/application_finder.hpp"
#include "desktop/url.hpp"
#include "system/log.hpp"
#include "wrenly-notifier/app_delegate.hpp"

namespace wrenly {

ExitStatus AppDelegate::userActivatedNotification(const UserNotification& notification) {
    // First, and whatever the actions do: a clicked notification leaves the centre. Clicks on it
    // may run at the same moment (a double click, the desktop and wrenly-centre click): only the
    // run that takes it out acts on it, so that its actions happen once.
    std::string error;
    bool taken = false;
    if (!m_center.takeClickedNotification(notification, m_clickAction, taken, error)) {
        logEntry("%@", {error});
        return ExitStatus::failure;
    }
    if (!taken) {
        logEntry("Notification %@ was taken out of the centre by another run first; this click does nothing.",
                 {std::to_string(notification.identifier.value_or(0))});
        return ExitStatus::failure;
    }
    bool success = true;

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
        } else if (!openURL(*url, m_activationToken, error)) {
            logEntry("Unable to open %@: %@", {*open, error});
        } else {
            opened = true;
        }
        success = opened && success;
    }

    return success ? ExitStatus::success : ExitStatus::failure;
}

bool AppDelegate::activateAppWithBundleID(const std::string& bundleID) {
    std::optional<InstalledApplication> application = InstalledApplication::applicationWithBundleIdentifier(bundleID);
    if (!application) {
        logEntry("Unable to find an application with the specified bundle indentifier.");
        return false;
    }
    // Found is what counts; a launch that fails is worth a log entry, not a failed click.
    std::string error;
    if (!application->activate(m_activationToken, error)) logEntry("Unable to activate %@: %@", {bundleID, error});
    return true;
}

}  // namespace wrenly

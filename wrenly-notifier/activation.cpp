#include <utility>

#include "desktop/desktop_module.hpp"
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

    // Every present action is attempted, in this order, whatever the ones before it gave. The
    // click's activation token is single-use (a Wayland compositor honours it once): the first of
    // them that starts something takes it, and those after it go without.
    if (bundleID) success = activateAppWithBundleID(*bundleID) && success;
    if (command) success = executeShellCommand(*command) && success;
    if (open) {
        DesktopModule* desktop = desktopModule(error);
        bool opened =
            desktop != nullptr && desktop->openURL(*open, std::exchange(m_activationToken, std::nullopt), error);
        if (!opened) logEntry("Unable to open %@: %@", {*open, error});
        success = opened && success;
    }

    return success ? ExitStatus::success : ExitStatus::failure;
}

bool AppDelegate::activateAppWithBundleID(const std::string& bundleID) {
    std::string error;
    DesktopModule* desktop = desktopModule(error);
    if (desktop == nullptr) {
        logEntry("Unable to activate %@: %@", {bundleID, error});
        return false;
    }
    switch (desktop->activateApplication(bundleID, m_activationToken, error)) {
        case DesktopModule::Activation::notInstalled:
            // Nothing started: the token stays for what the click starts next.
            logEntry("Unable to find an application with the specified bundle indentifier.");
            return false;
        case DesktopModule::Activation::launchFailed:
            // Found is what counts; a launch that fails is worth a log entry, not a failed click.
            m_activationToken.reset();
            logEntry("Unable to activate %@: %@", {bundleID, error});
            return true;
        case DesktopModule::Activation::activated:
            m_activationToken.reset();
            return true;
    }
    return true;
}

}  // namespace wrenly

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop-loader/desktop_module.hpp"
#include "system/click_environment.hpp"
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
        logFailure("%@", {error});
        return ExitStatus::failure;
    }
    if (!taken) {
        logWarning("Notification %@ was taken out of the centre by another run first; this click does nothing.",
                   {std::to_string(notification.identifier.value_or(0))});
        return ExitStatus::failure;
    }
    // The notification's command does not inherit the agent's question.
    const bool reportFailedActions = std::getenv(kClickReportVariable) != nullptr;
    unsetenv(kClickReportVariable);
    std::vector<std::string_view> failedActions;

    std::optional<std::string> groupID = userInfoValue(notification, "groupID");
    std::optional<std::string> bundleID = userInfoValue(notification, "bundleID");
    std::optional<std::string> command = userInfoValue(notification, "command");
    std::optional<std::string> open = userInfoValue(notification, "open");

    logReport("User activated notification:");
    logReport(" group ID: %@", {groupID});
    logReport("    title: %@", {notification.title});
    logReport(" subtitle: %@", {notification.subtitle});
    logReport("  message: %@", {notification.informativeText});
    logReport("bundle ID: %@", {bundleID});
    logReport("  command: %@", {command});
    logReport("     open: %@", {open});

    // Every present action is attempted, in this order, whatever the ones before it gave. The
    // click's activation token is single-use (a Wayland compositor honours it once): the first of
    // them that starts something takes it, and those after it go without.
    if (bundleID && !activateAppWithBundleID(*bundleID)) failedActions.push_back("-activate");
    if (command && !executeShellCommand(*command)) failedActions.push_back("-execute");
    if (open) {
        DesktopModule* desktop = desktopModule(error);
        if (desktop == nullptr || !desktop->openURL(*open, std::exchange(m_activationToken, std::nullopt), error)) {
            logFailure("Unable to open %@: %@", {*open, error});
            failedActions.push_back("-open");
        }
    }

    if (reportFailedActions) {
        std::string report;
        for (std::string_view option : failedActions) report.append(option).append("\n");
        std::fwrite(report.data(), 1, report.size(), stdout);
    }
    return failedActions.empty() ? ExitStatus::success : ExitStatus::failure;
}

bool AppDelegate::activateAppWithBundleID(const std::string& bundleID) {
    std::string error;
    DesktopModule* desktop = desktopModule(error);
    if (desktop == nullptr) {
        logFailure("Unable to activate %@: %@", {bundleID, error});
        return false;
    }
    switch (desktop->activateApplication(bundleID, m_activationToken, error)) {
        case DesktopModule::Activation::notInstalled:
            // Nothing started: the token stays for what the click starts next.
            logFailure("Unable to find an application with the specified bundle indentifier.");
            return false;
        case DesktopModule::Activation::launchFailed:
            // Found is what counts; a launch that fails is worth a log entry, not a failed click.
            m_activationToken.reset();
            logWarning("Unable to activate %@: %@", {bundleID, error});
            return true;
        case DesktopModule::Activation::activated:
            m_activationToken.reset();
            return true;
    }
    return true;
}

}  // namespace wrenly

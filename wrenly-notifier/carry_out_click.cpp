#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop-loader/desktop_module.hpp"
#include "system/click_environment.hpp"
#include "system/log.hpp"
#include "system/utf8.hpp"
#include "wrenly-notifier/notifier_run.hpp"

namespace wrenly {

ExitStatus NotifierRun::carryOutClick(const Notification& notification) {
    // First, and whatever the actions do: a clicked notification leaves the centre. Clicks on it
    // may run at the same moment (a double click, the desktop and wrenly-centre click): only the
    // run that takes it out acts on it, so that its actions happen once.
    std::string error;
    bool taken = false;
    if (!m_centre.takeClickedNotification(notification, m_clickedButton, taken, error)) {
        logFailure("%s", {error});
        return ExitStatus::failure;
    }
    if (!taken) {
        logWarning("Notification %s was taken out of the centre by another run first; this click does nothing.",
                   {std::to_string(notification.identifier.value_or(0))});
        return ExitStatus::failure;
    }
    // The notification's command does not inherit the agent's question.
    const bool reportFailedActions = std::getenv(kClickReportVariable) != nullptr;
    unsetenv(kClickReportVariable);
    std::vector<std::string_view> failedActions;

    std::optional<std::string> group = userInfoValue(notification, kGroupKey);
    std::optional<std::string> desktopEntryId = userInfoValue(notification, kDesktopEntryKey);
    std::optional<std::string> command = userInfoValue(notification, kCommandKey);
    std::optional<std::string> open = userInfoValue(notification, kOpenKey);

    // The report's words are part of the tool's fixed interface ("bundle ID" is the desktop-entry
    // id that -activate gave): scripts that read the log rely on them.
    logReport("User activated notification:");
    logReport(" group ID: %s", {group});
    logReport("    title: %s", {notification.title});
    logReport(" subtitle: %s", {notification.subtitle});
    logReport("  message: %s", {notification.message});
    logReport("bundle ID: %s", {desktopEntryId});
    logReport("  command: %s", {command});
    logReport("     open: %s", {open});

    // Every present action is attempted, in this order, whatever the ones before it gave. The
    // click's activation token is single-use (a Wayland compositor honours it once): the first of
    // them that starts something takes it, and those after it go without.
    if (desktopEntryId && !activateApplication(*desktopEntryId)) failedActions.push_back("-activate");
    if (command && !runCommand(*command)) failedActions.push_back("-execute");
    if (open) {
        const DesktopModule* desktop = desktopModule(error);
        if (desktop == nullptr || !desktop->openUrl(*open, std::exchange(m_activationToken, std::nullopt), error)) {
            logFailure("Unable to open %s: %s", {*open, error});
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

bool NotifierRun::activateApplication(const std::string& desktopEntryId) {
    std::string error;
    const DesktopModule* desktop = desktopModule(error);
    if (desktop == nullptr) {
        logFailure("Unable to activate %s: %s", {desktopEntryId, error});
        return false;
    }
    switch (desktop->activateApplication(desktopEntryId, m_activationToken, error)) {
        case DesktopModule::Activation::notInstalled:
            // Nothing started: the token stays for what the click starts next. A fixed log text,
            // spelling included.
            logFailure("Unable to find an application with the specified bundle indentifier.");
            return false;
        case DesktopModule::Activation::launchFailed:
            // Found is what counts; a launch that fails is worth a log entry, not a failed click.
            m_activationToken.reset();
            logWarning("Unable to activate %s: %s", {desktopEntryId, error});
            return true;
        case DesktopModule::Activation::activated:
            m_activationToken.reset();
            return true;
    }
    return true;
}

bool NotifierRun::runCommand(const std::string& command) {
    ShellCommandResult result;
    std::string error;
    const DesktopModule* desktop = desktopModule(error);
    // The shell is something that the click starts: when nothing took the token before it, the
    // command gets it, for the window that it opens (xdg-open, an editor) to take the focus.
    if (desktop == nullptr ||
        !desktop->runShellCommand(command, std::exchange(m_activationToken, std::nullopt), result, error)) {
        logFailure("%s", {error});
        return false;
    }
    if (result.omittedBytes > 0) {
        // The limit may have cut a character in two: its first bytes go with the rest, so that
        // what is kept of a UTF-8 output still reads as UTF-8.
        size_t kept = lengthWithoutCutCharacter(result.output);
        result.omittedBytes += result.output.size() - kept;
        result.output.resize(kept);
    }
    std::uint64_t keptBytes = result.output.size();
    logReport("command output:\n%s", {decodeUtf8(std::move(result.output))});
    if (result.omittedBytes > 0) {
        logNotice("Left out %s more bytes of the command output after its first %s bytes.",
                  {std::to_string(result.omittedBytes), std::to_string(keptBytes)});
    }
    return result.terminationStatus == 0;
}

}  // namespace wrenly

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "wrenly-notifier/application.hpp"
#include "wrenly-notifier/user_notification_center.hpp"

namespace wrenly {

/// A notification's actions and group, kept by the centre as its user-info: "bundleID"
/// (-activate), "groupID" (-group), "command" (-execute) and "open" (-open, percent-escaped),
/// each present only when its option was given.
using NotificationOptions = UserInfo;

/// Carries every operation of the tool. It has no state: one run is one request, and everything
/// a later run needs travels in the notification's user-info.
class AppDelegate final : public ApplicationDelegate, public UserNotificationCenterDelegate {
public:
    static std::unique_ptr<ApplicationDelegate> create();

    void printHelpBanner();

    /// Decides what this run does: handle a click, answer -help, list, remove or deliver.
    void applicationDidFinishLaunching(const LaunchNotification& notification) override;

    /// Replaces the earlier notifications of the options' group and schedules the new one; the
    /// process then ends from the centre's delivery report.
    void deliverNotificationWithTitle(const std::string& title, const std::optional<std::string>& subtitle,
                                      const std::string& message, const NotificationOptions& options,
                                      const std::optional<std::string>& sound);

    /// Removes this sender's notifications of the group ("ALL": every one), with a notice for each.
    void removeNotificationWithGroupID(const std::string& groupID);

    /// Prints this sender's notifications of the group ("ALL": every one) as tab-separated rows,
    /// under a header that stands only above a row.
    void listNotificationWithGroupID(const std::string& groupID);

    /// Handles a click: removes the notification, logs the report, carries out its actions.
    [[noreturn]] void userActivatedNotification(const UserNotification& notification);

    /// Whether an application with the identifier was found (and told to activate).
    bool activateAppWithBundleID(const std::string& bundleID);

    /// Runs the command with /bin/sh, logs its output; whether it ended with status 0.
    bool executeShellCommand(const std::string& command);

    bool userNotificationCenterShouldPresentNotification(UserNotificationCenter& center,
                                                         const UserNotification& notification) override;
    void userNotificationCenterDidDeliverNotification(UserNotificationCenter& center,
                                                      const UserNotification& notification) override;
    void userNotificationCenterDidFailToDeliverNotification(UserNotificationCenter& center,
                                                            const UserNotification& notification,
                                                            const std::string& reason) override;

private:
    /// A centre operation failed: the run cannot do what it was asked.
    [[noreturn]] static void exitWithCentreFailure(const std::string& reason);
};

}  // namespace wrenly

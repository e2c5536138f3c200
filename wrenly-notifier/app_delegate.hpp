#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/user_notification.hpp"
#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"
#include "wrenly-notifier/application.hpp"
#include "wrenly-notifier/presentation_options.hpp"
#include "wrenly-notifier/run_loop.hpp"
#include "wrenly-notifier/user_defaults.hpp"
#include "wrenly-notifier/user_notification_center.hpp"

namespace wrenly {

/// A notification's actions and group, kept by the centre as its user-info: "bundleID"
/// (-activate), "groupID" (-group), "command" (-execute) and "open" (-open, percent-escaped),
/// each present only when its option was given.
using NotificationOptions = UserInfo;

/// Carries every operation of the tool. One run is one request: everything a later run needs
/// travels in the notification's user-info. Operations that can fail log why and say so.
class AppDelegate final : public UserNotificationCenterDelegate {
public:
    /// `arguments`: every argument of the process, the program's path first. The centre and the
    /// loop must outlive the delegate.
    AppDelegate(std::vector<std::string> arguments, UserNotificationCenter& center, RunLoop& loop);

    void printHelpBanner();

    /// Decides what this run does: handle a click, answer -help, list, remove or deliver. Gives
    /// the run's status, or none when a delivery is under way and its report ends the run.
    std::optional<ExitStatus> applicationDidFinishLaunching(const LaunchNotification& notification);

    /// Delivers the notification as the sender, in place of the earlier notifications of the
    /// options' group, with a notice for each once it is delivered; the run then ends from the
    /// centre's delivery report. False when the centre failed.
    bool deliverNotificationWithTitle(const std::string& title, const std::optional<std::string>& subtitle,
                                      const std::string& message, const NotificationOptions& options,
                                      const std::optional<std::string>& sound, const std::string& sender);

    /// Removes the sender's notifications of the group ("ALL": every one), with a notice for each.
    bool removeNotificationWithGroupID(const std::string& groupID, const std::string& sender);

    /// Prints the tool's own notifications of the group ("ALL": every one) as tab-separated rows,
    /// under a header that stands only above a row.
    bool listNotificationWithGroupID(const std::string& groupID);

    /// Writes the notices of the removals that a committed step made.
    void writeRemovalNotices();

    /// Handles a click: takes the notification out of the centre and, only when this run is the
    /// one that took it, logs the report and carries out its actions. Success only when it was
    /// taken and every action that was attempted succeeded.
    ExitStatus userActivatedNotification(const UserNotification& notification);

    /// Whether an application with the identifier was found (and told to activate).
    bool activateAppWithBundleID(const std::string& bundleID);

    /// Runs the command with /bin/sh, logs its output; whether it ended with status 0.
    bool executeShellCommand(const std::string& command);

    /// With -wait: follows the notification that this run delivers and ends the run on SIGINT or
    /// SIGTERM from now on, leaving the notification where it is.
    void waitForNotification();
    /// Prints what became of the notification, as one line, and ends the run.
    void notificationDealtWith(const NotificationOutcome& outcome);

    bool userNotificationCenterShouldPresentNotification(UserNotificationCenter& center,
                                                         const UserNotification& notification) override;
    void userNotificationCenterDidDeliverNotification(UserNotificationCenter& center,
                                                      const UserNotification& notification) override;
    void userNotificationCenterDidFailToDeliverNotification(UserNotificationCenter& center,
                                                            const UserNotification& notification,
                                                            const std::string& reason) override;

private:
    std::vector<std::string> m_arguments;
    UserDefaults m_defaults;
    UserNotificationCenter& m_center;
    RunLoop& m_loop;
    std::optional<std::string> m_activationToken;  // of the click this run handles, until something takes it
    std::optional<std::string> m_clickAction;      // the button that the click chose
    PresentationOptions m_presentation;            // of the notification this run delivers
    GSourcePtr m_waitLimit;
    GSourcePtr m_interruption;
    GSourcePtr m_termination;
    // The notices of a removal, written once the step that removed them is committed: a step
    // that fails (a full disk, a read-only store) removed nothing.
    std::vector<std::string> m_removalNotices;
};

}  // namespace wrenly

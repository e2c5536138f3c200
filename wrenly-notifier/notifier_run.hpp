#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/notification.hpp"
#include "store/removal_notices.hpp"
#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"
#include "wrenly-notifier/click_launch.hpp"
#include "wrenly-notifier/command_line_options.hpp"
#include "wrenly-notifier/main_loop.hpp"
#include "wrenly-notifier/notification_centre.hpp"
#include "wrenly-notifier/presentation_options.hpp"

namespace wrenly {

/// One run of the tool, which is one request: deliver, list, remove, answer -help, or carry out
/// a click. Everything a later run needs travels in the notification's user-info. Each operation
/// lives in the file named for it; operations that can fail log why and say so.
class NotifierRun final : public DeliveryListener {
public:
    /// `arguments`: every argument of the process, the program's path first. The centre and the
    /// loop must outlive the run.
    NotifierRun(std::vector<std::string> arguments, NotificationCentre& centre, MainLoop& loop);

    /// Chooses what this run does (choose_operation.cpp): carry out the launch's click, answer
    /// -help, list, remove or deliver. Gives the run's status, or none when a delivery is under
    /// way and its report ends the run through the main loop.
    std::optional<ExitStatus> run(const ClickLaunch& launch);

    void printHelpBanner();

    /// Delivers the notification as the sender, in place of the earlier notifications of its
    /// group, with a notice for each once it is delivered; the run then ends from the centre's
    /// report of the delivery. False when the centre failed.
    bool deliver(const std::string& title, const std::optional<std::string>& subtitle, const std::string& message,
                 const UserInfo& userInfo, const std::optional<std::string>& sound, const std::string& sender);

    /// Removes the sender's notifications of the group ("ALL": every one), with a notice for each.
    bool removeGroup(const std::string& group, const std::string& sender);

    /// Prints the tool's own notifications of the group ("ALL": every one) as tab-separated rows,
    /// under a header that stands only above a row.
    bool listGroup(const std::string& group);

    /// Carries out a click: takes the notification out of the centre and, only when this run is
    /// the one that took it, logs the report and carries out its actions. Success only when it
    /// was taken and every action that was attempted succeeded.
    ExitStatus carryOutClick(const Notification& notification);

    /// Whether an application with the desktop-entry id was found (and told to activate).
    bool activateApplication(const std::string& desktopEntryId);

    /// Runs the click's command with /bin/sh, logs its output; whether it ended with status 0.
    bool runCommand(const std::string& command);

    /// With -wait: follows the notification that this run delivers and ends the run on SIGINT or
    /// SIGTERM from now on, leaving the notification where it is.
    void waitForOutcome();
    /// Once the notification is delivered: ends the run at the -wait limit, when it has one.
    void startWaitLimit();
    /// Prints what became of the notification, as one line, and ends the run.
    void outcomeHeard(const NotificationOutcome& outcome);

    void notificationDelivered(const Notification& notification) override;
    void deliveryFailed(const Notification& notification, const std::string& reason) override;

private:
    /// Writes the notices of the removals that a committed step made.
    void writeRemovalNotices();

    std::vector<std::string> m_arguments;
    CommandLineOptions m_options;
    NotificationCentre& m_centre;
    MainLoop& m_loop;
    std::optional<std::string> m_activationToken;  // of the click this run handles, until something takes it
    std::optional<std::string> m_clickedButton;    // the label of the button that the click chose
    PresentationOptions m_presentation;            // of the notification this run delivers
    GSourcePtr m_waitLimit;
    GSourcePtr m_interruption;
    GSourcePtr m_termination;
    // The notices of a removal, written once the step that removed them is committed: a step
    // that fails (a full disk, a read-only store) removed nothing.
    RemovalNotices m_removalNotices;
};

}  // namespace wrenly

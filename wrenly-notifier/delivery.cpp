/*
 * Fills a UserNotification from the run's options and from m_presentation, which
 * applicationDidFinishLaunching sets before the call, and schedules it with the centre. A
 * scheduling error is returned to the caller at once, while a failure reported later through the
 * delegate method ends the run loop with a failure status.
 */
#include <cstdio>

#include "system/log.hpp"
#include "wrenly-notifier/app_delegate.hpp"

namespace wrenly {

bool AppDelegate::deliverNotificationWithTitle(const std::string& title, const std::optional<std::string>& subtitle,
                                               const std::string& message, const NotificationOptions& options,
                                               const std::optional<std::string>& sound, const std::string& sender) {
    UserNotification notification;
    notification.title = title;
    notification.subtitle = subtitle;
    notification.informativeText = message;
    notification.userInfo = options;
    notification.sender = sender;
    notification.displaySeconds = m_presentation.displaySeconds;
    notification.urgency = m_presentation.urgency;
    notification.icon = m_presentation.icon;
    notification.actions = m_presentation.actions;
    // Only the exact word "default" is mapped to the default sound's name; another name goes
    // through unchanged, and no -sound leaves the field as it was constructed.
    if (sound) notification.soundName = *sound == "default" ? NSUserNotificationDefaultSoundName : *sound;

    // The delegate and, for a run with a wait limit, the waiting are set up before scheduling, so
    // that they are in place when the centre reports back.
    m_center.setDelegate(this);
    if (m_presentation.waitSeconds) waitForNotification();
    std::string error;
    // The group's earlier notifications go only with a delivery that succeeds; each is told as it goes.
    bool scheduled = m_center.scheduleNotification(
        std::move(notification),
        [](const RemovedNotification& removed) {
            std::fputs(removalNotice(removed.actualDeliveryDate).c_str(), stdout);
        },
        error);
    if (!scheduled) {
        logFailure("%@", {error});
        return false;
    }
    return true;
}

// Answers yes for every notification, without looking at its content or sender.
bool AppDelegate::userNotificationCenterShouldPresentNotification(UserNotificationCenter&, const UserNotification&) {
    return true;
}

void AppDelegate::userNotificationCenterDidFailToDeliverNotification(UserNotificationCenter&, const UserNotification&,
                                                                     const std::string& reason) {
    logFailure("%@", {reason});
    m_loop.quit(ExitStatus::failure);
}

}  // namespace wrenly

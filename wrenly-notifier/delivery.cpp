#include "system/log.hpp"
#include "wrenly-notifier/app_delegate.hpp"

namespace wrenly {

bool AppDelegate::deliverNotificationWithTitle(const std::string& title, const std::optional<std::string>& subtitle,
                                               const std::string& message, const NotificationOptions& options,
                                               const std::optional<std::string>& sound, const std::string& sender) {
    std::string error;
    // The group's removal and the storing of its new notification are one step for the store,
    // so that runs delivering into one group at the same moment leave exactly one notification.
    std::optional<UserNotificationCenter::AtomicStep> step = m_center.beginAtomicStep(error);
    if (!step) {
        logFailure("%@", {error});
        return false;
    }

    if (auto group = options.find("groupID"); group != options.end()) {
        if (!removeNotificationWithGroupID(group->second, sender)) return false;
    }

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
    if (sound) notification.soundName = *sound == "default" ? NSUserNotificationDefaultSoundName : *sound;

    m_center.setDelegate(this);
    if (m_presentation.waitSeconds) waitForNotification();
    if (!m_center.scheduleNotification(std::move(notification), error) || !step->commit(error)) {
        logFailure("%@", {error});
        return false;
    }
    writeRemovalNotices();
    return true;
}

bool AppDelegate::userNotificationCenterShouldPresentNotification(UserNotificationCenter&, const UserNotification&) {
    return true;
}

void AppDelegate::userNotificationCenterDidFailToDeliverNotification(UserNotificationCenter&, const UserNotification&,
                                                                     const std::string& reason) {
    logFailure("%@", {reason});
    m_loop.quit(ExitStatus::failure);
}

}  // namespace wrenly

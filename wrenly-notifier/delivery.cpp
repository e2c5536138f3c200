#include "wrenly-notifier/app_delegate.hpp"
#include "system/exit_status.hpp"
#include "system/log.hpp"

namespace wrenly {

void AppDelegate::deliverNotificationWithTitle(const std::string& title, const std::optional<std::string>& subtitle,
                                               const std::string& message, const NotificationOptions& options,
                                               const std::optional<std::string>& sound) {
    UserNotificationCenter center = UserNotificationCenter::defaultUserNotificationCenter();
    std::string error;
    // The group's removal and the storing of its new notification are one step for the store,
    // so that runs delivering into one group at the same moment leave exactly one notification.
    std::optional<UserNotificationCenter::AtomicStep> step = center.beginAtomicStep(error);
    if (!step) exitWithCentreFailure(error);

    if (auto group = options.find("groupID"); group != options.end()) removeNotificationWithGroupID(group->second);

    UserNotification notification;
    notification.title = title;
    notification.subtitle = subtitle;
    notification.informativeText = message;
    notification.userInfo = options;
    if (sound) notification.soundName = *sound == "default" ? NSUserNotificationDefaultSoundName : *sound;

    center.setDelegate(this);
    if (!center.scheduleNotification(std::move(notification), error)) exitWithCentreFailure(error);
    if (!step->commit(error)) exitWithCentreFailure(error);
}

bool AppDelegate::userNotificationCenterShouldPresentNotification(UserNotificationCenter&,
                                                                  const UserNotification&) {
    return true;
}

void AppDelegate::userNotificationCenterDidDeliverNotification(UserNotificationCenter&,
                                                               const UserNotification&) {
    exitWith(ExitStatus::success);
}

void AppDelegate::userNotificationCenterDidFailToDeliverNotification(UserNotificationCenter&,
                                                                     const UserNotification&,
                                                                     const std::string& reason) {
    exitWithCentreFailure(reason);
}

}  // namespace wrenly

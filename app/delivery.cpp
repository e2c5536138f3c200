/*
 * Posts one notification and turns the center's later report into the exit status of the process.
 * The delivery method removes the group's old notification and schedules the new one inside one
 * atomic step, committed last. It does not exit on success: the callbacks below do that, with
 * success once the notification is delivered, or with a logged reason and failure.
 */
#include "app/app_delegate.hpp"
#include "platform/exit_status.hpp"
#include "platform/log.hpp"

namespace wrenly {

void AppDelegate::deliverNotificationWithTitle(const std::string& title, const std::optional<std::string>& subtitle,
                                               const std::string& message, const NotificationOptions& options,
                                               const std::optional<std::string>& sound) {
    platform::UserNotificationCenter center = platform::UserNotificationCenter::defaultUserNotificationCenter();
    std::string error;
    // The group's removal and the storing of its new notification are one step for the store,
    // so that runs delivering into one group at the same moment leave exactly one notification.
    std::optional<platform::UserNotificationCenter::AtomicStep> step = center.beginAtomicStep(error);
    // The commit below dereferences step, so this relies on the failure call not returning.
    if (!step) exitWithCentreFailure(error);

    if (auto group = options.find("groupID"); group != options.end()) removeNotificationWithGroupID(group->second);

    platform::UserNotification notification;
    notification.title = title;
    notification.subtitle = subtitle;
    notification.informativeText = message;
    notification.userInfo = options;
    // The word "default" stands for the platform's default sound and any other name is passed on
    // as given; without a sound, soundName is left alone.
    if (sound) notification.soundName = *sound == "default" ? platform::NSUserNotificationDefaultSoundName : *sound;

    // Set before scheduling, so that the report on this notification finds its delegate in place.
    center.setDelegate(this);
    if (!center.scheduleNotification(std::move(notification), error)) exitWithCentreFailure(error);
    if (!step->commit(error)) exitWithCentreFailure(error);
}

bool AppDelegate::userNotificationCenterShouldPresentNotification(platform::UserNotificationCenter&,
                                                                  const platform::UserNotification&) {
    return true;
}

void AppDelegate::userNotificationCenterDidDeliverNotification(platform::UserNotificationCenter&,
                                                               const platform::UserNotification&) {
    platform::exitWith(platform::ExitStatus::success);
}

void AppDelegate::userNotificationCenterDidFailToDeliverNotification(platform::UserNotificationCenter&,
                                                                     const platform::UserNotification&,
                                                                     const std::string& reason) {
    exitWithCentreFailure(reason);
}

}  // namespace wrenly

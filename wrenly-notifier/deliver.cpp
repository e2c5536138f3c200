/*
 * Builds a notification from the run's options and the presentation settings in m_presentation,
 * which run() fills beforehand, and hands it to the centre. The outcome arrives through the
 * listener methods, which end the main loop or start the wait limit.
 */
#include <cstdio>

#include "system/log.hpp"
#include "wrenly-notifier/notifier_run.hpp"

namespace wrenly {

bool NotifierRun::deliver(const std::string& title, const std::optional<std::string>& subtitle,
                          const std::string& message, const UserInfo& userInfo, const std::optional<std::string>& sound,
                          const std::string& sender) {
    Notification notification;
    notification.title = title;
    notification.subtitle = subtitle;
    notification.message = message;
    notification.userInfo = userInfo;
    notification.sender = sender;
    notification.displaySeconds = m_presentation.displaySeconds;
    notification.urgency = m_presentation.urgency;
    notification.icon = m_presentation.icon;
    notification.actions = m_presentation.actions;
    // "default" becomes kDefaultSoundName, any other name is kept as given, and without -sound the
    // field is not touched.
    if (sound) notification.soundName = *sound == "default" ? kDefaultSoundName : *sound;

    // Set before the delivery starts, so that its outcome has a listener to reach.
    m_centre.setDeliveryListener(this);
    if (m_presentation.waitSeconds) waitForOutcome();
    std::string error;
    // The group's earlier notifications go only with a delivery that succeeds; each is told as it goes.
    bool delivering = m_centre.deliver(
        std::move(notification),
        [](const RemovedNotification& removed) { std::fputs(removalNotice(removed.deliveredAt).c_str(), stdout); },
        error);
    if (!delivering) {
        logFailure("%s", {error});
        return false;
    }
    // True leaves the exit status open: run() then returns none, and the status comes from
    // m_loop.quit.
    return true;
}

void NotifierRun::notificationDelivered(const Notification&) {
    if (!m_presentation.waitSeconds) {
        m_loop.quit(ExitStatus::success);
        return;
    }
    startWaitLimit();
}

void NotifierRun::deliveryFailed(const Notification&, const std::string& reason) {
    logFailure("%s", {reason});
    m_loop.quit(ExitStatus::failure);
}

}  // namespace wrenly

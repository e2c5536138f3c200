#include <cstdio>

#include "store/group_selection.hpp"
#include "system/log.hpp"
#include "wrenly-notifier/notifier_run.hpp"

namespace wrenly {

bool NotifierRun::removeGroup(const std::string& group, const std::string& sender) {
    std::string error;
    auto failed = [&] {
        logFailure("%s", {error});
        return false;
    };
    // One step for the store: the group goes as a whole, and the desktop hears of it once.
    std::optional<NotificationCentre::AtomicStep> step = m_centre.beginAtomicStep(error);
    if (!step) return failed();
    bool removed = m_centre.removeNotifications(
        sender, groupSelection(group),
        [&](const RemovedNotification& notification) {
            m_removalNotices.add(notification.deliveredAt);
        },
        error);
    if (!removed || !step->commit(error)) return failed();
    writeRemovalNotices();
    return m_centre.withdrawGroupElsewhere(groupSelection(group));
}

void NotifierRun::writeRemovalNotices() {
    m_removalNotices.write(stdout);
}

}  // namespace wrenly

#include <unistd.h>

#include <cstdio>

#include "store/group_selection.hpp"
#include "system/log.hpp"
#include "system/string_format.hpp"
#include "system/terminal_text.hpp"
#include "wrenly-notifier/app_delegate.hpp"
#include "wrenly-notifier/sender_identity.hpp"

namespace wrenly {
namespace {

void writeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// A listing on a terminal shows the control characters of titles and messages escaped, so that
// listing cannot be turned against whoever reads it; a pipe or a file gets every byte as stored.
void writeListingLine(const std::string& line, bool toTerminal) {
    writeLine(toTerminal ? terminalSafeText(line) : line);
}

}  // namespace

bool AppDelegate::removeNotificationWithGroupID(const std::string& groupID, const std::string& sender) {
    std::string error;
    auto failed = [&] {
        logFailure("%@", {error});
        return false;
    };
    // One step for the store: the group goes as a whole, and the desktop hears of it once.
    std::optional<UserNotificationCenter::AtomicStep> step = m_center.beginAtomicStep(error);
    if (!step) return failed();
    bool removed = m_center.removeDeliveredNotifications(
        sender, groupSelection(groupID),
        [&](const RemovedNotification& notification) {
            m_removalNotices.push_back(removalNotice(notification.actualDeliveryDate));
        },
        error);
    if (!removed || !step->commit(error)) return failed();
    writeRemovalNotices();
    return true;
}

void AppDelegate::writeRemovalNotices() {
    for (const std::string& notice : m_removalNotices) std::fputs(notice.c_str(), stdout);
    m_removalNotices.clear();
}

bool AppDelegate::listNotificationWithGroupID(const std::string& groupID) {
    bool headerWritten = false;
    const bool toTerminal = isTerminal(STDOUT_FILENO);
    std::string error;
    // Always the tool's own notifications: -sender plays no part in a listing.
    bool listed = m_center.forEachDeliveredNotification(
        kOwnBundleIdentifier, groupSelection(groupID),
        [&](UserNotification&& notification) {
            if (!headerWritten) {
                writeLine("GroupID\tTitle\tSubtitle\tMessage\tDelivered At");
                headerWritten = true;
            }
            std::string deliveredAt = deliveryDateDescription(notification.actualDeliveryDate.value_or(0));
            writeListingLine(stringWithFormat("%@\t%@\t%@\t%@\t%@",
                                              {userInfoValue(notification, "groupID"), notification.title,
                                               notification.subtitle, notification.informativeText, deliveredAt}),
                             toTerminal);
        },
        error);
    if (!listed) logFailure("%@", {error});
    return listed;
}

}  // namespace wrenly

#include <unistd.h>

#include <cstdio>

#include "store/group_selection.hpp"
#include "system/log.hpp"
#include "system/terminal_text.hpp"
#include "system/text_format.hpp"
#include "wrenly-notifier/notifier_run.hpp"
#include "wrenly-notifier/sender_id.hpp"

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

bool NotifierRun::listGroup(const std::string& group) {
    bool headerWritten = false;
    const bool toTerminal = isTerminal(STDOUT_FILENO);
    std::string error;
    // Always the tool's own notifications: -sender plays no part in a listing.
    bool listed = m_centre.forEachNotification(
        kOwnSenderId, groupSelection(group),
        [&](Notification&& notification) {
            if (!headerWritten) {
                writeLine("GroupID\tTitle\tSubtitle\tMessage\tDelivered At");
                headerWritten = true;
            }
            std::string deliveredAt = deliveryDateDescription(notification.deliveredAt.value_or(0));
            writeListingLine(
                formatText("%s\t%s\t%s\t%s\t%s", {userInfoValue(notification, kGroupKey), notification.title,
                                                  notification.subtitle, notification.message, deliveredAt}),
                toTerminal);
        },
        error);
    if (!listed) logFailure("%s", {error});
    return listed;
}

}  // namespace wrenly

#include <cstdio>

#include "wrenly-notifier/app_delegate.hpp"
#include "system/string_format.hpp"

namespace wrenly {
namespace {

constexpr const char* kEveryGroup = "ALL";

// The centre's selection for a group ID: "ALL" selects every notification, any other text
// exactly the notifications whose "groupID" equals it, case and spaces included.
std::optional<std::string> groupSelection(const std::string& groupID) {
    if (groupID == kEveryGroup) return std::nullopt;
    return groupID;
}

void writeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

void AppDelegate::removeNotificationWithGroupID(const std::string& groupID) {
    UserNotificationCenter center = UserNotificationCenter::defaultUserNotificationCenter();
    std::string error;
    // One step for the store: the group goes as a whole, and the desktop hears of it once.
    std::optional<UserNotificationCenter::AtomicStep> step = center.beginAtomicStep(error);
    if (!step) exitWithCentreFailure(error);
    std::vector<UserNotification> matching;
    if (!center.deliveredNotifications(matching, error, groupSelection(groupID))) exitWithCentreFailure(error);
    for (const UserNotification& notification : matching) {
        std::printf("* Removing previously sent notification, which was sent on: %s\n",
                    deliveryDateDescription(notification.actualDeliveryDate.value_or(0)).c_str());
        if (!center.removeDeliveredNotification(notification, error)) exitWithCentreFailure(error);
    }
    if (!step->commit(error)) exitWithCentreFailure(error);
}

void AppDelegate::listNotificationWithGroupID(const std::string& groupID) {
    UserNotificationCenter center = UserNotificationCenter::defaultUserNotificationCenter();
    bool headerWritten = false;
    std::string error;
    bool listed = center.forEachDeliveredNotification(
        groupSelection(groupID),
        [&](UserNotification&& notification) {
            if (!headerWritten) {
                writeLine("GroupID\tTitle\tSubtitle\tMessage\tDelivered At");
                headerWritten = true;
            }
            std::string deliveredAt = deliveryDateDescription(notification.actualDeliveryDate.value_or(0));
            writeLine(stringWithFormat("%@\t%@\t%@\t%@\t%@", {userInfoValue(notification, "groupID"),
                                                                        notification.title, notification.subtitle,
                                                                        notification.informativeText, deliveredAt}));
        },
        error);
    if (!listed) exitWithCentreFailure(error);
}

}  // namespace wrenly

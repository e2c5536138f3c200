#include "wrenly-centre/remove_command.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "desktop-loader/presenter.hpp"
#include "store/group_selection.hpp"
#include "store/removal_notices.hpp"
#include "store/store_sqlite.hpp"
#include "system/exit_status.hpp"
#include "system/log.hpp"

namespace wrenly {

int runRemoveCommand(const std::string& group, const std::string& sender) {
    std::string error;
    auto failed = [&] {
        logFailure("%s", {error});
        return static_cast<int>(ExitStatus::failure);
    };
    std::optional<PresenterMode> mode = presenterMode(error);
    if (!mode) return failed();

    // Made once, and only when needed: a removal of notifications that no desktop shows never
    // touches the session bus.
    std::optional<std::unique_ptr<NotificationPresenter>> presenter;
    std::string unavailable;
    auto desktop = [&](std::string& reason) {
        if (!presenter) presenter = makeNotificationPresenter(*mode, unavailable, PresenterReach::thisDesktop);
        reason = unavailable;
        return presenter->get();
    };
    // As for the tool: where the desktop is required, nothing is removed without it.
    if (*mode == PresenterMode::freedesktop && desktop(unavailable) == nullptr) {
        error = requiredDesktopUnavailable(unavailable);
        return failed();
    }

    std::unique_ptr<SqliteNotificationStore> store = SqliteNotificationStore::openCentre(error);
    if (!store || !store->beginImmediate(error) || !store->removeAbandonedDeliveries(error)) {
        if (store) store->rollback();
        return failed();
    }
    std::vector<WithdrawnNotification> shown;
    RemovalNotices notices;
    bool removed = store->removeNotifications(
        {sender, groupSelection(group)},
        [&](const RemovedNotification& notification) {
            notices.add(notification.deliveredAt);
            if (notification.serverCopy) shown.push_back({notification.identifier, notification.serverCopy});
        },
        error);
    if (!removed || !store->commit(error)) {
        store->rollback();
        return failed();
    }
    notices.write(stdout);
    // Only now are they gone for every other run; a failure here is logged and changes nothing.
    withdrawFromScreen(shown, desktop);
    return std::fflush(stdout) == 0 ? static_cast<int>(ExitStatus::success) : static_cast<int>(ExitStatus::failure);
}

}  // namespace wrenly

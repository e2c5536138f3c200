#include "wrenly-notifier/user_notification_center.hpp"

#include <glib.h>

#include <memory>
#include <utility>

#include "wrenly-notifier/bundle.hpp"
#include "store/centre_directory.hpp"
#include "system/log.hpp"
#include "desktop/presenter.hpp"
#include "store/store_sqlite.hpp"

namespace wrenly {

const char* const NSUserNotificationDefaultSoundName = "message-new-instant";

namespace {

UserNotificationCenterDelegate* g_delegate = nullptr;

// The process's one connection to the store, opened at the first centre operation.
SqliteNotificationStore* sharedStore(std::string& error) {
    static std::unique_ptr<SqliteNotificationStore> store;
    if (!store) {
        if (!prepareCentreDirectory(error)) return nullptr;
        store = SqliteNotificationStore::open(centreStorePath(), error);
    }
    return store.get();
}

struct DeliveryReport {
    UserNotificationCenter center;
    UserNotification notification;
};

void reportDelivered(DeliveryReport& report) {
    if (g_delegate == nullptr) return;
    g_delegate->userNotificationCenterShouldPresentNotification(report.center, report.notification);
    g_delegate->userNotificationCenterDidDeliverNotification(report.center, report.notification);
}

// Not shown, so not delivered: the centre takes it back before the delegate hears of it.
void reportFailure(DeliveryReport& report, const std::string& reason) {
    std::string error;
    SqliteNotificationStore* store = sharedStore(error);
    if (store != nullptr && report.notification.identifier)
        store->removeNotification(*report.notification.identifier, error);
    if (g_delegate != nullptr) {
        g_delegate->userNotificationCenterDidFailToDeliverNotification(report.center, report.notification, reason);
    }
}

// Runs from the event loop, after the delivery's store step has committed: the presenter's agent
// reads the notification through its own connection to the store.
gboolean deliver(gpointer data) {
    std::shared_ptr<DeliveryReport> report(static_cast<DeliveryReport*>(data));
    std::string unavailable;
    NotificationPresenter* presenter = notificationPresenter(unavailable);
    if (presenter == nullptr) {
        std::string modeError;
        bool required = presenterMode(modeError) == PresenterMode::freedesktop;
        if (required) {
            reportFailure(*report, "Cannot show the notification on the desktop: " + unavailable);
        } else {
            reportDelivered(*report);
        }
        return G_SOURCE_REMOVE;
    }
    presenter->present(report->notification.identifier.value_or(0), [report](const std::string& error) {
        if (error.empty()) {
            reportDelivered(*report);
        } else {
            reportFailure(*report, "Cannot show the notification on the desktop: " + error);
        }
    });
    return G_SOURCE_REMOVE;
}

// Ids of notifications removed inside the open atomic step that the desktop shows: taken off the
// screen once the step has committed, and not at all when it is rolled back.
std::optional<std::vector<std::int64_t>> g_withdrawnInStep;

void withdrawFromScreen(const std::vector<std::int64_t>& identifiers) {
    if (identifiers.empty()) return;
    std::string error;
    NotificationPresenter* presenter = notificationPresenter(error);
    if (presenter == nullptr && error.empty()) return;  // presentation is turned off
    if (presenter == nullptr || !presenter->withdraw(identifiers, error)) {
        std::string list;
        for (std::int64_t identifier : identifiers) list += (list.empty() ? "" : ", ") + std::to_string(identifier);
        logEntry(identifiers.size() == 1 ? "Cannot take notification %@ off the screen: %@"
                                         : "Cannot take notifications %@ off the screen: %@",
                 {list, error});
    }
}

}  // namespace

UserNotificationCenter::UserNotificationCenter(std::optional<std::string> sender) : m_sender(std::move(sender)) {}

UserNotificationCenter UserNotificationCenter::defaultUserNotificationCenter() {
    return UserNotificationCenter(Bundle::mainBundle().bundleIdentifier());
}

UserNotificationCenter UserNotificationCenter::systemNotificationCenter() {
    return UserNotificationCenter(std::nullopt);
}

bool UserNotificationCenter::deliveredNotifications(std::vector<UserNotification>& delivered, std::string& error,
                                                    const std::optional<std::string>& groupID) const {
    return forEachDeliveredNotification(
        groupID, [&](UserNotification&& notification) { delivered.push_back(std::move(notification)); }, error);
}

bool UserNotificationCenter::forEachDeliveredNotification(const std::optional<std::string>& groupID,
                                                          const std::function<void(UserNotification&&)>& visit,
                                                          std::string& error) const {
    SqliteNotificationStore* store = sharedStore(error);
    return store != nullptr && store->forEachNotification({m_sender, groupID}, visit, error);
}

bool UserNotificationCenter::deliveredNotificationWithIdentifier(std::int64_t identifier,
                                                                 std::optional<UserNotification>& found,
                                                                 std::string& error) const {
    SqliteNotificationStore* store = sharedStore(error);
    return store != nullptr && store->findNotification(identifier, found, error);
}

bool UserNotificationCenter::removeDeliveredNotification(const UserNotification& notification, std::string& error) {
    if (!notification.identifier) return true;
    SqliteNotificationStore* store = sharedStore(error);
    if (store == nullptr || !store->removeNotification(*notification.identifier, error)) return false;
    if (notification.serverIdentifier) {
        if (g_withdrawnInStep) {
            g_withdrawnInStep->push_back(*notification.identifier);
        } else {
            withdrawFromScreen({*notification.identifier});
        }
    }
    return true;
}

void UserNotificationCenter::setDelegate(UserNotificationCenterDelegate* delegate) { g_delegate = delegate; }

bool UserNotificationCenter::scheduleNotification(UserNotification notification, std::string& error) {
    SqliteNotificationStore* store = sharedStore(error);
    if (store == nullptr) return false;
    notification.sender = m_sender.value_or("");
    if (!store->insertNotification(notification, error)) return false;
    // The report comes from the event loop, which runs only after the sender's own work (and
    // any atomic step around it) is over.
    g_idle_add(deliver, new DeliveryReport{*this, std::move(notification)});
    return true;
}

std::optional<UserNotificationCenter::AtomicStep> UserNotificationCenter::beginAtomicStep(std::string& error) {
    if (g_withdrawnInStep) return AtomicStep(false);
    SqliteNotificationStore* store = sharedStore(error);
    if (store == nullptr || !store->beginImmediate(error)) return std::nullopt;
    g_withdrawnInStep.emplace();
    return AtomicStep(true);
}

UserNotificationCenter::AtomicStep::AtomicStep(AtomicStep&& other) noexcept
    : m_open(std::exchange(other.m_open, false)), m_outermost(other.m_outermost) {}

UserNotificationCenter::AtomicStep::~AtomicStep() {
    std::string ignored;
    if (m_open && m_outermost) {
        g_withdrawnInStep.reset();
        if (SqliteNotificationStore* store = sharedStore(ignored)) store->rollback();
    }
}

bool UserNotificationCenter::AtomicStep::commit(std::string& error) {
    m_open = false;
    if (!m_outermost) return true;
    std::optional<std::vector<std::int64_t>> withdrawn = std::exchange(g_withdrawnInStep, std::nullopt);
    SqliteNotificationStore* store = sharedStore(error);
    if (store == nullptr || !store->commit(error)) return false;
    // Only now are they gone for every other run; a failure here is logged and changes nothing.
    if (withdrawn) withdrawFromScreen(*withdrawn);
    return true;
}

}  // namespace wrenly

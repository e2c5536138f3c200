/*
 * Gives senders and the system view one interface to the stored notifications. Each operation goes
 * through sharedStore, which opens the database on first use, and passes the store's failure on
 * through error. A centre object holds just a sender, so copies are cheap and all work on the same
 * connection and the same delegate. Scheduling writes to the store at once but tells the delegate
 * later, from the main loop. An AtomicStep brackets several operations in one transaction on that
 * connection.
 */
#include "platform/notification_centre.hpp"

#include <glib.h>

#include <memory>
#include <utility>

#include "platform/bundle.hpp"
#include "platform/centre_directory.hpp"
#include "platform/store_sqlite.hpp"

namespace wrenly::platform {

const char* const NSUserNotificationDefaultSoundName = "message-new-instant";

namespace {

// Shared by all centres and not owned: it has to outlive the reports still queued, or be reset to
// null before it goes.
UserNotificationCenterDelegate* g_delegate = nullptr;

// The process's one connection to the store, opened at the first centre operation.
SqliteNotificationStore* sharedStore(std::string& error) {
    // Stays null after a failed attempt, so the next operation tries again instead of keeping the
    // failure.
    static std::unique_ptr<SqliteNotificationStore> store;
    if (!store) {
        if (!prepareCentreDirectory(error)) return nullptr;
        store = SqliteNotificationStore::open(centreStorePath(), error);
    }
    return store.get();
}

// Copies of both values, because the centre that scheduled the notification may be a temporary
// that is gone when the report runs.
struct DeliveryReport {
    UserNotificationCenter center;
    UserNotification notification;
};

gboolean reportDelivery(gpointer data) {
    // Takes back the ownership that scheduleNotification released to GLib, so the report is freed
    // even without a delegate. The delegate is read now, not at scheduling time.
    std::unique_ptr<DeliveryReport> report(static_cast<DeliveryReport*>(data));
    if (g_delegate != nullptr) {
        g_delegate->userNotificationCenterShouldPresentNotification(report->center, report->notification);
        g_delegate->userNotificationCenterDidDeliverNotification(report->center, report->notification);
    }
    // Ends the idle source after one run; a second run would use the freed report.
    return G_SOURCE_REMOVE;
}

}  // namespace

UserNotificationCenter::UserNotificationCenter(std::optional<std::string> sender) : m_sender(std::move(sender)) {}

UserNotificationCenter UserNotificationCenter::defaultUserNotificationCenter() {
    return UserNotificationCenter(Bundle::mainBundle().bundleIdentifier());
}

// Having no sender, it passes none to the store's selection and is not tied to one program.
UserNotificationCenter UserNotificationCenter::systemNotificationCenter() { return UserNotificationCenter(std::nullopt); }

bool UserNotificationCenter::deliveredNotifications(std::vector<UserNotification>& delivered, std::string& error,
                                                    const std::optional<std::string>& groupID) const {
    // Appends to the vector without clearing it, so what the caller already had stays in front.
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
    // Looks up by id alone: the sender of this centre does not narrow the search.
    return store != nullptr && store->findNotification(identifier, found, error);
}

bool UserNotificationCenter::removeDeliveredNotification(const UserNotification& notification, std::string& error) {
    // A notification without an id has nothing to remove, which counts as success and leaves the
    // store unopened.
    if (!notification.identifier) return true;
    SqliteNotificationStore* store = sharedStore(error);
    return store != nullptr && store->removeNotification(*notification.identifier, error);
}

void UserNotificationCenter::setDelegate(UserNotificationCenterDelegate* delegate) { g_delegate = delegate; }

bool UserNotificationCenter::scheduleNotification(UserNotification notification, std::string& error) {
    SqliteNotificationStore* store = sharedStore(error);
    if (store == nullptr) return false;
    // Overwrites whatever sender the caller filled in; a centre without one stores an empty text.
    notification.sender = m_sender.value_or("");
    if (!store->insertNotification(notification, error)) return false;
    // The report comes from the event loop, which runs only after the sender's own work (and
    // any atomic step around it) is over.
    g_idle_add(reportDelivery, new DeliveryReport{*this, std::move(notification)});
    return true;
}

std::optional<UserNotificationCenter::AtomicStep> UserNotificationCenter::beginAtomicStep(std::string& error) {
    SqliteNotificationStore* store = sharedStore(error);
    // A step exists only once the transaction has begun, so a failed begin leaves nothing to roll
    // back.
    if (store == nullptr || !store->beginImmediate(error)) return std::nullopt;
    return AtomicStep();
}

// Leaves the source closed. Without that, the temporary returned by beginAtomicStep would roll the
// new transaction back as it is destroyed.
UserNotificationCenter::AtomicStep::AtomicStep(AtomicStep&& other) noexcept
    : m_open(std::exchange(other.m_open, false)) {}

// A step dropped without a commit, such as on an early return, undoes its work; a destructor has
// no way to report an error.
UserNotificationCenter::AtomicStep::~AtomicStep() {
    std::string ignored;
    if (m_open) {
        if (SqliteNotificationStore* store = sharedStore(ignored)) store->rollback();
    }
}

bool UserNotificationCenter::AtomicStep::commit(std::string& error) {
    m_open = false;
    SqliteNotificationStore* store = sharedStore(error);
    return store != nullptr && store->commit(error);
}

}  // namespace wrenly::platform

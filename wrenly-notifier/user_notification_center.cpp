#include "wrenly-notifier/user_notification_center.hpp"

#include <glib.h>

#include <utility>

#include "store/centre_directory.hpp"
#include "system/log.hpp"

namespace wrenly {

const char* const NSUserNotificationDefaultSoundName = "message-new-instant";

UserNotificationCenter::UserNotificationCenter() = default;

UserNotificationCenter::~UserNotificationCenter() {
    if (m_deliverySource != 0) g_source_remove(m_deliverySource);
}

bool UserNotificationCenter::isRunning(std::string& reason) {
    std::optional<PresenterMode> mode = presenterMode(reason);
    if (!mode) return false;
    // Cheap on purpose: it looks at the directory only and opens no database.
    if (!prepareCentreDirectory(reason)) return false;
    // When presentation is required, the centre runs only together with the desktop's server.
    if (*mode == PresenterMode::freedesktop) {
        std::string unavailable;
        if (presenter(unavailable) == nullptr) {
            reason = "WRENLY_PRESENTER is freedesktop, but no desktop can show notifications: " + unavailable;
            return false;
        }
    }
    return true;
}

SqliteNotificationStore* UserNotificationCenter::store(std::string& error) {
    if (!m_store) m_store = SqliteNotificationStore::openCentre(error);
    return m_store.get();
}

NotificationPresenter* UserNotificationCenter::presenter(std::string& unavailable) {
    if (!m_presenterDecided) {
        m_presenterDecided = true;
        std::optional<PresenterMode> mode = presenterMode(m_presenterUnavailable);
        if (mode) m_presenter = makeNotificationPresenter(*mode, m_presenterUnavailable);
    }
    if (!m_presenter) unavailable = m_presenterUnavailable;
    return m_presenter.get();
}

bool UserNotificationCenter::presentationRequired() {
    std::string ignored;
    return presenterMode(ignored) == PresenterMode::freedesktop;
}

bool UserNotificationCenter::forEachDeliveredNotification(const std::string& sender,
                                                          const std::optional<std::string>& groupID,
                                                          const std::function<void(UserNotification&&)>& visit,
                                                          std::string& error) {
    SqliteNotificationStore* opened = store(error);
    return opened != nullptr && opened->forEachNotification({sender, groupID}, visit, error);
}

bool UserNotificationCenter::deliveredNotificationWithIdentifier(std::int64_t identifier,
                                                                 std::optional<UserNotification>& found,
                                                                 std::string& error) {
    SqliteNotificationStore* opened = store(error);
    return opened != nullptr && opened->findNotification(identifier, found, error);
}

bool UserNotificationCenter::removeDeliveredNotification(const UserNotification& notification, std::string& error) {
    bool taken = false;
    return takeDeliveredNotification(notification, taken, error);
}

bool UserNotificationCenter::takeDeliveredNotification(const UserNotification& notification, bool& taken,
                                                       std::string& error) {
    taken = false;
    if (!notification.identifier) return true;
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr || !opened->takeNotification(*notification.identifier, taken, error)) return false;
    if (taken && notification.serverIdentifier) {
        if (m_withdrawnInStep) {
            m_withdrawnInStep->push_back(*notification.identifier);
        } else {
            withdrawFromScreen({*notification.identifier});
        }
    }
    return true;
}

bool UserNotificationCenter::removeDeliveredNotifications(
    const std::string& sender, const std::optional<std::string>& groupID,
    const std::function<void(const RemovedNotification&)>& removed, std::string& error) {
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr) return false;
    std::vector<std::int64_t> shown;
    bool removedAll = opened->removeNotifications(
        {sender, groupID},
        [&](const RemovedNotification& notification) {
            if (notification.serverIdentifier) shown.push_back(notification.identifier);
            removed(notification);
        },
        error);
    if (!removedAll) return false;
    if (m_withdrawnInStep) {
        m_withdrawnInStep->insert(m_withdrawnInStep->end(), shown.begin(), shown.end());
    } else {
        withdrawFromScreen(shown);
    }
    return true;
}

bool UserNotificationCenter::scheduleNotification(UserNotification notification, std::string& error) {
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr || !opened->insertNotification(notification, error)) return false;
    // The report comes from the event loop, which runs only after the sender's own work (and
    // any atomic step around it) is over: the agent reads the notification through its own
    // connection to the store, so the step must have committed.
    m_scheduled.push_back(std::move(notification));
    if (m_deliverySource == 0) m_deliverySource = g_idle_add(deliverScheduled, this);
    return true;
}

int UserNotificationCenter::deliverScheduled(void* data) {
    auto* center = static_cast<UserNotificationCenter*>(data);
    center->m_deliverySource = 0;
    std::vector<UserNotification> scheduled = std::exchange(center->m_scheduled, {});
    for (UserNotification& notification : scheduled) {
        std::string unavailable;
        NotificationPresenter* presenter = center->presenter(unavailable);
        if (presenter == nullptr) {
            if (center->presentationRequired()) {
                center->reportFailure(notification, "Cannot show the notification on the desktop: " + unavailable);
            } else {
                center->reportDelivered(notification);
            }
            continue;
        }
        std::int64_t identifier = notification.identifier.value_or(0);
        presenter->present(identifier, [center, notification = std::move(notification)](const std::string& error) {
            if (error.empty()) {
                center->reportDelivered(notification);
            } else {
                center->reportFailure(notification, "Cannot show the notification on the desktop: " + error);
            }
        });
    }
    return G_SOURCE_REMOVE;
}

void UserNotificationCenter::reportDelivered(const UserNotification& notification) {
    if (m_delegate == nullptr) return;
    m_delegate->userNotificationCenterShouldPresentNotification(*this, notification);
    m_delegate->userNotificationCenterDidDeliverNotification(*this, notification);
}

// Not shown, so not delivered: the centre takes it back before the delegate hears of it.
void UserNotificationCenter::reportFailure(const UserNotification& notification, const std::string& reason) {
    std::string error;
    SqliteNotificationStore* opened = store(error);
    if (opened != nullptr && notification.identifier) opened->removeNotification(*notification.identifier, error);
    if (m_delegate != nullptr)
        m_delegate->userNotificationCenterDidFailToDeliverNotification(*this, notification, reason);
}

void UserNotificationCenter::withdrawFromScreen(const std::vector<std::int64_t>& identifiers) {
    if (identifiers.empty()) return;
    std::string error;
    NotificationPresenter* shownBy = presenter(error);
    if (shownBy == nullptr && error.empty()) return;  // presentation is turned off
    if (shownBy == nullptr || !shownBy->withdraw(identifiers, error)) {
        std::string list;
        for (std::int64_t identifier : identifiers) list += (list.empty() ? "" : ", ") + std::to_string(identifier);
        logEntry(identifiers.size() == 1 ? "Cannot take notification %@ off the screen: %@"
                                         : "Cannot take notifications %@ off the screen: %@",
                 {list, error});
    }
}

std::optional<UserNotificationCenter::AtomicStep> UserNotificationCenter::beginAtomicStep(std::string& error) {
    if (m_withdrawnInStep) return AtomicStep(this, false);
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr || !opened->beginImmediate(error)) return std::nullopt;
    m_withdrawnInStep.emplace();
    return AtomicStep(this, true);
}

UserNotificationCenter::AtomicStep::AtomicStep(AtomicStep&& other) noexcept
    : m_center(std::exchange(other.m_center, nullptr)), m_outermost(other.m_outermost) {}

UserNotificationCenter::AtomicStep::~AtomicStep() {
    if (m_center == nullptr || !m_outermost) return;
    m_center->m_withdrawnInStep.reset();
    if (m_center->m_store) m_center->m_store->rollback();
}

bool UserNotificationCenter::AtomicStep::commit(std::string& error) {
    UserNotificationCenter* center = std::exchange(m_center, nullptr);
    if (center == nullptr || !m_outermost) return true;
    std::optional<std::vector<std::int64_t>> withdrawn = std::exchange(center->m_withdrawnInStep, std::nullopt);
    if (!center->m_store->commit(error)) {
        center->m_store->rollback();
        return false;
    }
    // Only now are they gone for every other run; a failure here is logged and changes nothing.
    if (withdrawn) center->withdrawFromScreen(*withdrawn);
    return true;
}

}  // namespace wrenly

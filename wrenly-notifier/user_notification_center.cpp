/*
 * Keeps the notification store and the desktop's screen in step for the operations of one run. A
 * scheduled notification is inserted at once, waits in m_scheduled and goes to the presenter from
 * an idle callback; the presenter's answer comes back through presented(), which tells the
 * delegate. Removals change the store first and then withdraw what was shown, except inside an
 * atomic step, where m_withdrawnInStep collects the withdrawals until the outermost commit. The
 * store and the presenter are created on first use. A request to follow a notification has to be
 * made before that notification is scheduled.
 */
#include "wrenly-notifier/user_notification_center.hpp"

#include <glib.h>

#include <utility>

#include "store/centre_directory.hpp"
#include "system/log.hpp"

namespace wrenly {

const char* const NSUserNotificationDefaultSoundName = "message-new-instant";

UserNotificationCenter::UserNotificationCenter() = default;

UserNotificationCenter::~UserNotificationCenter() {
    // The idle source holds a bare pointer to this object, so it must not outlive it.
    if (m_deliverySource != 0) g_source_remove(m_deliverySource);
}

bool UserNotificationCenter::isRunning(std::string& reason) {
    std::optional<PresenterMode> mode = presenterMode(reason);
    if (!mode) return false;
    // Cheap on purpose: it looks at the directory only and opens no database.
    if (!prepareCentreDirectory(reason)) return false;
    m_directoryPrepared = true;
    // When presentation is required, the centre runs only together with the desktop's server.
    if (*mode == PresenterMode::freedesktop) {
        std::string unavailable;
        // The presenter made for this check is cached and serves the later deliveries too.
        if (presenter(unavailable) == nullptr) {
            reason = requiredDesktopUnavailable(unavailable);
            return false;
        }
    }
    return true;
}

bool UserNotificationCenter::canFollowNotifications(std::string& reason) {
    NotificationPresenter* shownBy = presenter(reason);
    if (shownBy == nullptr) {
        // presenter() overwrites the reason with the one it saved, so an empty text here means
        // that no presenter was made and no error was recorded.
        if (reason.empty()) reason = "WRENLY_PRESENTER is none, so no desktop shows it";
        return false;
    }
    return shownBy->serverAvailable(reason);
}

void UserNotificationCenter::followNextNotification(OutcomeReply ended) {
    m_followEnded = std::move(ended);
    // Only marks the request: the next successful scheduleNotification takes the flag and clears
    // it, so one call follows one notification.
    m_followNext = true;
}

void UserNotificationCenter::followEnded(const NotificationOutcome& outcome) {
    // The reply is moved out before it runs, so it runs once per request, and a reply that asks to
    // follow another notification is not overwritten afterwards.
    OutcomeReply ended = std::exchange(m_followEnded, nullptr);
    if (ended) ended(outcome);
}

SqliteNotificationStore* UserNotificationCenter::store(std::string& error) {
    // The usability check has made the directory ready already; a click launch has not.
    if (!m_store) {
        // When opening yields no store, m_store stays empty and the next call tries again, unlike
        // presenter(), which decides once.
        m_store = m_directoryPrepared ? SqliteNotificationStore::open(centreStorePath(), error)
                                      : SqliteNotificationStore::openCentre(error);
    }
    return m_store.get();
}

NotificationPresenter* UserNotificationCenter::presenter(std::string& unavailable) {
    if (!m_presenterDecided) {
        // A separate flag is needed because no presenter is a valid result: testing m_presenter
        // alone would repeat the attempt on each call. The saved reason is handed to every later
        // caller instead.
        m_presenterDecided = true;
        std::optional<PresenterMode> mode = presenterMode(m_presenterUnavailable);
        if (mode) m_presenter = makeNotificationPresenter(*mode, m_presenterUnavailable);
    }
    if (!m_presenter) unavailable = m_presenterUnavailable;
    return m_presenter.get();
}

bool UserNotificationCenter::presentationRequired() {
    std::string ignored;
    // A mode that cannot be determined compares unequal to freedesktop, so it counts as not
    // required here.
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
    // The value of taken is dropped, so success does not tell whether this call removed anything.
    // A caller that has to know uses takeDeliveredNotification.
    return takeDeliveredNotification(notification, taken, error);
}

bool UserNotificationCenter::takeDeliveredNotification(const UserNotification& notification, bool& taken,
                                                       std::string& error) {
    return takeNotification(notification, std::nullopt, taken, error);
}

bool UserNotificationCenter::takeClickedNotification(const UserNotification& notification,
                                                     const std::optional<std::string>& action, bool& taken,
                                                     std::string& error) {
    return takeNotification(notification, WithdrawalClick{action}, taken, error);
}

bool UserNotificationCenter::takeNotification(const UserNotification& notification,
                                              const std::optional<WithdrawalClick>& click, bool& taken,
                                              std::string& error) {
    taken = false;
    // Without an identifier there is no row to look for: this counts as success, with taken left
    // false.
    if (!notification.identifier) return true;
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr || !opened->takeNotification(*notification.identifier, taken, error)) return false;
    // Only the run that really took the row withdraws the screen copy. If two runs go for the same
    // notification, the one that finds taken false leaves the screen alone.
    if (taken && notification.serverCopy) {
        WithdrawnNotification removed{*notification.identifier, notification.serverCopy};
        // Inside a step the row can still come back by a rollback, so its withdrawal has to wait
        // for the commit.
        if (m_withdrawnInStep) {
            m_withdrawnInStep->push_back(std::move(removed));
        } else {
            withdrawFromScreen({std::move(removed)}, click);
        }
    }
    return true;
}

bool UserNotificationCenter::removeDeliveredNotifications(
    const std::string& sender, const std::optional<std::string>& groupID,
    const std::function<void(const RemovedNotification&)>& removed, std::string& error) {
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr) return false;
    std::vector<WithdrawnNotification> shown;
    bool removedAll = opened->removeNotifications(
        {sender, groupID},
        [&](const RemovedNotification& notification) {
            // Only notifications with a server copy need withdrawing, while the caller hears of
            // each one. If three are removed and one has a copy, removed runs three times and
            // shown holds one entry.
            if (notification.serverCopy) shown.push_back({notification.identifier, notification.serverCopy});
            removed(notification);
        },
        error);
    // When the store fails, the collected list is dropped and nothing leaves the screen, although
    // the caller's callback may already have run for some notifications.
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
    // A failed insert returns before m_followNext is taken, so nothing is queued and the follow
    // request stays set.
    if (opened == nullptr || !opened->insertNotification(notification, error)) return false;
    // The report comes from the event loop, which runs only after the sender's own work (and
    // any atomic step around it) is over: the agent reads the notification through its own
    // connection to the store, so the step must have committed.
    m_scheduled.push_back({std::move(notification), {}, std::exchange(m_followNext, false)});
    // One idle source serves the whole queue: three notifications scheduled before the loop runs
    // are delivered by a single callback.
    if (m_deliverySource == 0) m_deliverySource = g_idle_add(deliverScheduled, this);
    return true;
}

int UserNotificationCenter::deliverScheduled(void* data) {
    auto* center = static_cast<UserNotificationCenter*>(data);
    // Cleared first, because this source ends with the return below. A notification scheduled
    // during the loop then adds a source of its own, and the destructor does not remove one that
    // is already gone.
    center->m_deliverySource = 0;
    // The queue is swapped out, so scheduling from a delegate's callback fills a new vector and
    // does not invalidate the one being iterated.
    std::vector<Scheduled> scheduled = std::exchange(center->m_scheduled, {});
    for (Scheduled& delivery : scheduled) {
        std::string unavailable;
        NotificationPresenter* presenter = center->presenter(unavailable);
        if (presenter == nullptr) {
            // Says why the group's shown notifications stay on screen, as a removal does.
            center->withdrawFromScreen(delivery.replaced);
            if (center->presentationRequired()) {
                center->reportFailure(delivery.notification,
                                      "Cannot show the notification on the desktop: " + unavailable);
            } else {
                center->reportDelivered(delivery.notification);
            }
            continue;
        }
        // Copied now, because the notification is moved into the callback below and the order in
        // which call arguments are evaluated is not fixed.
        std::int64_t identifier = delivery.notification.identifier.value_or(0);
        // Followed before it is presented: what the user does may come right after it is shown.
        if (delivery.followed) {
            std::string ignored;
            // A store that does not open gives an empty identity here and does not stop the
            // delivery.
            SqliteNotificationStore* opened = center->store(ignored);
            presenter->followNotification(
                identifier, opened != nullptr ? opened->identity() : "",
                [center](const NotificationOutcome& outcome) { center->followEnded(outcome); });
        }
        // The reply may come after this function has returned and its local queue is gone, so the
        // callback owns the notification. It holds the centre by bare pointer, so the centre has
        // to live until the reply.
        presenter->present(
            identifier, delivery.replaced,
            [center, followed = delivery.followed, notification = std::move(delivery.notification)](
                const Presentation& presentation) { center->presented(notification, presentation, followed); });
    }
    return G_SOURCE_REMOVE;
}

void UserNotificationCenter::presented(const UserNotification& notification, const Presentation& presentation,
                                       bool followed) {
    using Outcome = Presentation::Outcome;
    // A case that returns has reported a delivery; a case that breaks ends in reportFailure below,
    // which takes the notification out of the store again.
    switch (presentation.outcome) {
        case Outcome::shown:
            reportDelivered(notification);
            return;
        case Outcome::noServer:
            // Without WRENLY_PRESENTER=freedesktop a desktop is welcome, not required, unless the
            // run waits for what the user does with it.
            if (!presentationRequired() && !followed) {
                logWarning("Cannot show the notification on the desktop, so it is kept in the centre alone: %@",
                           {presentation.error});
                reportDelivered(notification);
                return;
            }
            break;
        case Outcome::notInCentre: {
            // Removed by another run since this one stored it (a delivery into the same group, a
            // click): delivered, and gone again. Still in this run's store, the agent reads another.
            std::optional<UserNotification> stored;
            std::string error;
            SqliteNotificationStore* opened = store(error);
            // Only a lookup that succeeds and finds nothing proves the removal. If the store
            // cannot be read, or still holds the row, the outcome is handled as a failure.
            if (opened != nullptr && notification.identifier &&
                opened->findNotification(*notification.identifier, stored, error) && !stored) {
                reportDelivered(notification);
                // Comes after the delivery report, so the delegate hears that the notification was
                // delivered before the follower hears that it is gone.
                if (followed) followEnded({NotificationOutcome::Kind::removed, "", ""});
                return;
            }
            break;
        }
        case Outcome::failed:
            break;
    }
    reportFailure(notification, "Cannot show the notification on the desktop: " + presentation.error);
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

void UserNotificationCenter::withdrawFromScreen(const std::vector<WithdrawnNotification>& removed,
                                                const std::optional<WithdrawalClick>& click) {
    // The qualification picks the free function; the bare name would find this member again. The
    // presenter is passed as a callable, so it is created only if the callee asks for it.
    wrenly::withdrawFromScreen(
        removed, [this](std::string& unavailable) { return presenter(unavailable); }, click);
}

std::optional<UserNotificationCenter::AtomicStep> UserNotificationCenter::beginAtomicStep(std::string& error) {
    // An engaged m_withdrawnInStep is the sign that a step is open. The inner step gets
    // m_outermost false, so neither its commit nor its destructor touches the transaction.
    if (m_withdrawnInStep) return AtomicStep(this, false);
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr || !opened->beginImmediate(error)) return std::nullopt;
    // Set only once the transaction has begun: after a failed begin, removals must go on
    // withdrawing at once and not collect for a commit that never comes.
    m_withdrawnInStep.emplace();
    // The commit compares the queue's length with this count, which holds only while the event
    // loop does not run in between, since deliverScheduled empties the queue.
    m_scheduledBeforeStep = m_scheduled.size();
    return AtomicStep(this, true);
}

// The source loses its centre, so destroying it after the move does not roll back the transaction
// that the new object now owns.
UserNotificationCenter::AtomicStep::AtomicStep(AtomicStep&& other) noexcept
    : m_center(std::exchange(other.m_center, nullptr)), m_outermost(other.m_outermost) {}

UserNotificationCenter::AtomicStep::~AtomicStep() {
    // A null centre means moved from or already through commit; an inner step leaves the decision
    // to the outer one.
    if (m_center == nullptr || !m_outermost) return;
    m_center->m_withdrawnInStep.reset();
    if (m_center->m_store) m_center->m_store->rollback();
}

bool UserNotificationCenter::AtomicStep::commit(std::string& error) {
    // Detaching first makes the destructor do nothing afterwards, and a second commit returns true
    // without effect.
    UserNotificationCenter* center = std::exchange(m_center, nullptr);
    if (center == nullptr || !m_outermost) return true;
    std::optional<std::vector<WithdrawnNotification>> withdrawn =
        std::exchange(center->m_withdrawnInStep, std::nullopt);
    // After a failed commit the rows are still in the store, so the collected withdrawals are
    // dropped with the rollback and the notifications stay on screen.
    if (!center->m_store->commit(error)) {
        center->m_store->rollback();
        return false;
    }
    if (!withdrawn) return true;
    // The notification that the step stored takes their place on the screen, in one call.
    if (center->m_scheduled.size() > center->m_scheduledBeforeStep) {
        // With one notification queued before the step and one added in it, the size is 2 against
        // a count of 1, so the withdrawn copies go to the last entry and deliverScheduled passes
        // them to present().
        std::vector<WithdrawnNotification>& replaced = center->m_scheduled.back().replaced;
        replaced.insert(replaced.end(), withdrawn->begin(), withdrawn->end());
        return true;
    }
    // Only now are they gone for every other run; a failure here is logged and changes nothing.
    center->withdrawFromScreen(*withdrawn);
    return true;
}

}  // namespace wrenly

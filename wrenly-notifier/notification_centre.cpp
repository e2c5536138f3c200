#include "wrenly-notifier/notification_centre.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "broker/broker_configuration.hpp"
#include "store/centre_directory.hpp"
#include "desktop-loader/remote_presenter.hpp"
#include "store/group_selection.hpp"
#include "system/log.hpp"

namespace wrenly {

NotificationCentre::NotificationCentre() = default;

NotificationCentre::~NotificationCentre() {
    // The idle source holds a bare pointer to this object, so it must not outlive it. Deliveries
    // still queued at this point are dropped without a report.
    if (m_deliverySource != 0) g_source_remove(m_deliverySource);
}

bool NotificationCentre::isUsable(std::string& reason) {
    std::optional<PresenterMode> mode = presenterMode(reason);
    if (!mode) return false;
    // Cheap on purpose: it looks at the directory only and opens no database.
    if (!prepareCentreDirectory(reason)) return false;
    m_directoryPrepared = true;
    // When presentation is required, the centre runs only together with the desktop's server.
    if (wrenly::presentationRequired(*mode)) {
        std::string unavailable;
        if (presenter(unavailable) == nullptr) {
            reason = requiredDesktopUnavailable(unavailable);
            return false;
        }
    }
    return true;
}

bool NotificationCentre::canFollowNotifications(std::string& reason) {
    NotificationPresenter* shownBy = presenter(reason);
    if (shownBy == nullptr) {
        // presenter() overwrites the reason whenever it gives none, so an empty one here means
        // that no desktop was asked for.
        if (reason.empty()) reason = "WRENLY_PRESENTER is none, so no desktop shows it";
        return false;
    }
    return shownBy->serverAvailable(reason);
}

// Only arms the follow: the next deliver() that gets as far as building its delivery uses up the
// flag, while the reply waits in m_followEnded for the outcome.
void NotificationCentre::followNextNotification(OutcomeReply ended) {
    m_followEnded = std::move(ended);
    m_followNext = true;
}

void NotificationCentre::followEnded(const NotificationOutcome& outcome) {
    // Emptied before the call, so that the reply hears one outcome at the most, and a follow armed
    // from inside the reply is not wiped out afterwards.
    OutcomeReply ended = std::exchange(m_followEnded, nullptr);
    if (ended) ended(outcome);
}

// A failed open leaves m_store null, so the next operation tries again; once open, the one store
// serves every later call, and error is left alone.
SqliteNotificationStore* NotificationCentre::store(std::string& error) {
    // The usability check has made the directory ready already; a click launch has not.
    if (!m_store) {
        m_store = m_directoryPrepared ? SqliteNotificationStore::open(centreStorePath(), error)
                                      : SqliteNotificationStore::openCentre(error);
    }
    return m_store.get();
}

NotificationPresenter* NotificationCentre::presenter(std::string& unavailable) {
    if (!m_presenterDecided) {
        // Set before the attempt, so that a failure is final for the run: later calls hand out the
        // kept reason instead of trying again.
        m_presenterDecided = true;
        std::optional<PresenterMode> mode = presenterMode(m_presenterUnavailable);
        if (mode) m_presenter = makeNotificationPresenter(*mode, m_presenterUnavailable);
    }
    if (!m_presenter) unavailable = m_presenterUnavailable;
    return m_presenter.get();
}

bool NotificationCentre::presentationRequired() {
    std::string ignored;
    std::optional<PresenterMode> mode = presenterMode(ignored);
    return mode && wrenly::presentationRequired(*mode);
}

bool NotificationCentre::withdrawGroupElsewhere(const std::optional<std::string>& group) {
    // Only a run that sends to another machine's desktop: any other never makes a presenter to remove.
    if (!presentsRemotely() && !publishesThroughBroker()) return true;
    std::string error;
    NotificationPresenter* shownBy = presenter(error);
    if (shownBy != nullptr && shownBy->withdrawGroup(group, error)) return true;
    if (presentationRequired()) {
        logFailure("Cannot take the notifications off the desktop: %s", {error});
        return false;
    }
    logWarning("Cannot take the notifications off the desktop, so they are gone from this centre alone: %s", {error});
    return true;
}

bool NotificationCentre::publishesThroughBroker() {
    // Without a broker's file no presenter is made for this, so that such a run goes as it did.
    if (access(brokerConfigurationPath().c_str(), F_OK) != 0) return false;
    std::string ignored;
    NotificationPresenter* shownBy = presenter(ignored);
    return shownBy != nullptr && shownBy->publishesThroughBroker();
}

bool NotificationCentre::forEachNotification(const std::string& sender, const std::optional<std::string>& group,
                                             const std::function<void(Notification&&)>& visit, std::string& error) {
    SqliteNotificationStore* opened = store(error);
    return opened != nullptr && opened->forEachNotification({sender, group}, visit, error);
}

bool NotificationCentre::findDelivered(std::int64_t identifier, std::optional<Notification>& found,
                                       std::string& error) {
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr) return false;
    StoreResult<std::optional<Notification>> read = opened->findDeliveredNotification(identifier);
    if (!read) {
        error = read.error();
        return false;
    }
    // An empty result is a success too: false is kept for a store that could not be opened or
    // read.
    found = std::move(*read);
    return true;
}

bool NotificationCentre::takeClickedNotification(const Notification& notification,
                                                 const std::optional<std::string>& action, bool& taken,
                                                 std::string& error) {
    taken = false;
    // Without an identifier there is no row to take, which is no error: taken stays false.
    if (!notification.identifier) return true;
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr) return false;
    StoreResult<RowOutcome> take = opened->takeNotification(*notification.identifier);
    if (!take) {
        error = take.error();
        return false;
    }
    // If two runs handle a click on the same notification, one gets done and the other ends with
    // taken false and a true return, so callers must look at both.
    taken = *take == RowOutcome::done;
    if (taken && notification.serverCopy) {
        WithdrawnNotification removed{*notification.identifier, notification.serverCopy};
        // Inside an atomic step the removal can still be rolled back, so the screen has to wait
        // for commit().
        if (m_withdrawnInStep) {
            m_withdrawnInStep->push_back(std::move(removed));
        } else {
            withdrawFromScreen({std::move(removed)}, WithdrawalClick{action});
        }
    }
    return true;
}

// The visitor is called while the statement is still running, so a false return may follow calls
// to it. A caller must not treat those removals as final until this returns true and, inside an
// atomic step, the commit has succeeded.
bool NotificationCentre::removeNotifications(const std::string& sender, const std::optional<std::string>& group,
                                             const std::function<void(const RemovedNotification&)>& removed,
                                             std::string& error) {
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr || !opened->removeAbandonedDeliveries(error)) return false;
    std::vector<WithdrawnNotification> shown;
    bool removedAll = opened->removeNotifications(
        {sender, group},
        [&](const RemovedNotification& notification) {
            // Only those with a server copy are remembered, as the others have nothing on the
            // screen to take off.
            if (notification.serverCopy) shown.push_back({notification.identifier, notification.serverCopy});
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

namespace {

// Keeps the order, and keeps entries without a server copy too; a caller that wants only the shown
// ones filters them itself.
std::vector<WithdrawnNotification> asWithdrawn(const std::vector<RemovedNotification>& removed) {
    std::vector<WithdrawnNotification> notifications;
    for (const RemovedNotification& notification : removed) {
        notifications.push_back({notification.identifier, notification.serverCopy});
    }
    return notifications;
}

}  // namespace

// True means stored and queued, with the outcome still to come through the listener. False means
// nothing was queued and the listener will hear nothing, so the caller has to deal with the error
// itself.
bool NotificationCentre::deliver(Notification notification, RemovalVisitor replaced, std::string& error) {
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr) return false;
    std::string unavailable;
    // The values follow the order of Scheduled's fields. The notification stays empty until the
    // end, because the steps below still read the parameter; the follow flag is cleared as it is
    // read, so that it covers this delivery alone.
    Scheduled delivery{
        {}, std::exchange(m_followNext, false), presenter(unavailable) != nullptr, {}, {}, std::move(replaced)};
    // Refused before the transaction begins, so the store is untouched.
    if (!delivery.presented && presentationRequired()) {
        error = "Cannot show the notification on the desktop: " + unavailable;
        return false;
    }
    std::optional<std::string> group = userInfoValue(notification, kGroupKey);
    // Without a group the selection covers all of the sender's notifications, which is why each
    // use below is guarded by !group; dropping that guard would replace everything the sender has.
    NotificationSelection selection{notification.sender, group ? groupSelection(*group) : std::nullopt};
    // Takes the write lock at the start, so that no other run can change the group between reading
    // or removing it and the commit.
    if (!opened->beginImmediate(error)) return false;
    // Carries the first failure through the steps below: once false, the later ones are skipped.
    // In the branch without a desktop the group is removed before the insert, or the new
    // notification would go with it.
    bool stored = opened->removeAbandonedDeliveries(error);
    if (delivery.presented) {
        // Under way until the desktop shows it: its group stays as it is until then, and as it
        // was should the delivery fail. The agent may show it in place of one of the group's.
        stored = stored && (!group || opened->readShown(selection, delivery.groupBefore, error)) &&
                 opened->insertPendingNotification(notification, error);
        // Trimming loses no removal, since publish() selects the group afresh and removes all of
        // it. Were the limit 100 and the group 130, the presenter would be offered 100 and
        // publish() would still remove 130.
        if (delivery.groupBefore.size() > kMostNotificationsPerCall) {
            delivery.groupBefore.resize(kMostNotificationsPerCall);  // as many as the agent takes
        }
    } else {
        // The centre alone: the group's replacement and the new notification are one step, so that
        // runs delivering into one group at the same moment leave exactly one notification.
        stored =
            stored &&
            (!group ||
             opened->removeNotifications(
                 selection, [&](const RemovedNotification& removed) { delivery.removed.push_back(removed); }, error)) &&
            opened->insertNotification(notification, error);
    }
    // A failed commit is rolled back as well, as the connection would otherwise stay inside the
    // transaction and refuse the next one.
    if (!stored || !opened->commit(error)) {
        opened->rollback();
        return false;
    }
    // The report comes from the event loop, which runs only after the sender's own work is over;
    // the agent reads the notification through its own connection to the store.
    delivery.notification = std::move(notification);
    m_scheduled.push_back(std::move(delivery));
    // One source serves the whole queue: three deliveries before the loop runs make three entries
    // and a single source.
    if (m_deliverySource == 0) m_deliverySource = g_idle_add(deliverScheduled, this);
    return true;
}

int NotificationCentre::deliverScheduled(void* data) {
    auto* centre = static_cast<NotificationCentre*>(data);
    // This source ends with the return below, so its id must not reach g_source_remove in the
    // destructor, and a delivery made from within a report needs a new source.
    centre->m_deliverySource = 0;
    // Taken out before the walk, because a listener may call deliver() and grow m_scheduled, which
    // would invalidate the iteration.
    std::vector<Scheduled> scheduled = std::exchange(centre->m_scheduled, {});
    for (Scheduled& delivery : scheduled) {
        std::string unavailable;
        NotificationPresenter* presenter = centre->presenter(unavailable);
        // Already committed by deliver(), with the group's replacement, so only the screen and the
        // report remain. The presenter's decision is kept, so a delivery marked presented finds
        // the same presenter here.
        if (!delivery.presented || presenter == nullptr) {
            std::vector<WithdrawnNotification> shown;
            for (const WithdrawnNotification& removed : asWithdrawn(delivery.removed)) {
                if (removed.serverCopy) shown.push_back(removed);
            }
            // Says why the group's shown notifications stay on screen, as a removal does.
            centre->withdrawFromScreen(shown);
            centre->reportDelivered(delivery);
            continue;
        }
        std::int64_t identifier = delivery.notification.identifier.value_or(0);
        // Followed before it is presented: what the user does may come right after it is shown.
        if (delivery.followed) {
            std::string ignored;
            SqliteNotificationStore* opened = centre->store(ignored);
            presenter->followNotification(
                identifier, opened != nullptr ? opened->identity() : "",
                [centre](const NotificationOutcome& outcome) { centre->followEnded(outcome); });
        }
        // The answer may come after this loop and its vector are gone, so the reply shares
        // ownership of the delivery. From here on delivery is moved from, and only shared may be
        // read.
        auto shared = std::make_shared<Scheduled>(std::move(delivery));
        presenter->present(
            identifier, asWithdrawn(shared->groupBefore),
            [centre, shared](const Presentation& presentation) { centre->presented(*shared, presentation); });
    }
    return G_SOURCE_REMOVE;
}

// Makes exactly one report to the listener on each path: a case that settles the delivery returns,
// and one that breaks out of the switch ends in the failure report at the bottom.
void NotificationCentre::presented(Scheduled& delivery, const Presentation& presentation) {
    using Outcome = Presentation::Outcome;
    const Notification& notification = delivery.notification;
    std::string error;
    switch (presentation.outcome) {
        case Outcome::shown:
            // The stored row is still pending here. If it cannot be published, the delivery counts
            // as failed although the user may have seen it.
            if (!publish(delivery, error)) {
                reportFailure(notification, error);
                return;
            }
            reportDelivered(delivery);
            return;
        case Outcome::noServer:
            // Without WRENLY_PRESENTER=freedesktop a desktop is welcome, not required, unless the
            // run waits for what the user does with it.
            if (!presentationRequired() && !delivery.followed) {
                logWarning("Cannot show the notification on the desktop, so it is kept in the centre alone: %s",
                           {presentation.error});
                // Publishing is needed without a screen too: the row was stored as pending, and
                // the group it replaces is still in the centre.
                if (!publish(delivery, error)) {
                    reportFailure(notification, error);
                    return;
                }
                reportDelivered(delivery);
                return;
            }
            break;
        case Outcome::notInCentre: {
            // Gone from this run's store since (its copy dismissed at once, or the store replaced by
            // another): delivered, and gone again. Still there, the agent reads another store.
            SqliteNotificationStore* opened = store(error);
            // A read error does not count as gone, so the delivery then ends as a failure. The
            // lambda dereferences both the store and the identifier, so it may run only after the
            // two checks before it in the condition.
            auto gone = [&] {
                StoreResult<std::optional<Notification>> stored = opened->findNotification(*notification.identifier);
                return stored && !*stored;
            };
            if (opened != nullptr && notification.identifier && gone()) {
                reportDelivered(delivery);
                // The notification has already left, so the run that waits is told so here. Any
                // later outcome finds the reply used up and is ignored.
                if (delivery.followed) followEnded({NotificationOutcome::Kind::removed, "", ""});
                return;
            }
            break;
        }
        case Outcome::failed:
            break;
    }
    reportFailure(notification, "Cannot show the notification on the desktop: " + presentation.error);
}

// The group is removed before the row is published: the new notification belongs to the same group
// and, once delivered, would be selected with the others. The desktop hears of the removals only
// after the commit.
bool NotificationCentre::publish(Scheduled& delivery, std::string& error) {
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr || !opened->beginImmediate(error)) return false;
    const Notification& notification = delivery.notification;
    std::optional<std::string> group = userInfoValue(notification, kGroupKey);
    // The group as it is now: a delivery into it that was published meanwhile is replaced too.
    bool published =
        !group || opened->removeNotifications(
                      {notification.sender, groupSelection(*group)},
                      [&](const RemovedNotification& removed) { delivery.removed.push_back(removed); }, error);
    if (published) {
        StoreResult<RowOutcome> made = opened->publishNotification(notification.identifier.value_or(0));
        if (!made) error = made.error();
        published = made.has_value();
    }
    if (!published || !opened->commit(error)) {
        opened->rollback();
        // The rollback put these back, so they must not be left listed as removed.
        delivery.removed.clear();
        return false;
    }
    // The agent hears which left the centre: it takes their copies off the screen and tells
    // whoever waits for them. The one whose copy this notification took over has none by now.
    std::vector<WithdrawnNotification> left;
    for (const RemovedNotification& removed : delivery.removed) {
        bool replacedHere =
            std::any_of(delivery.groupBefore.begin(), delivery.groupBefore.end(),
                        [&](const RemovedNotification& before) { return before.identifier == removed.identifier; });
        // Say groupBefore held 4 and 5, the new notification took over the copy of 5, and 6 was
        // published into the group meanwhile with a copy of its own. Then 4 and 6 are listed for
        // their copies, and 5 because it was in groupBefore. A 7 with no copy that arrived
        // meanwhile is left out.
        if (removed.serverCopy || replacedHere) left.push_back({removed.identifier, removed.serverCopy});
    }
    std::string unavailable;
    if (NotificationPresenter* shownBy = presenter(unavailable); shownBy != nullptr && !left.empty()) {
        shownBy->withdrawWithoutAnswer(left);
    }
    return true;
}

void NotificationCentre::reportDelivered(Scheduled& delivery) {
    // The visitor may be empty, and calling an empty std::function throws. It runs before the
    // listener, whose report may end the run.
    if (delivery.replaced) {
        for (const RemovedNotification& removed : delivery.removed) delivery.replaced(removed);
    }
    if (m_deliveryListener != nullptr) m_deliveryListener->notificationDelivered(delivery.notification);
}

void NotificationCentre::reportFailure(const Notification& notification, const std::string& reason) {
    std::string error;
    SqliteNotificationStore* opened = store(error);
    // The desktop is told only if the row really left the store. The store's own error is dropped,
    // so that the listener hears the cause of the failed delivery.
    if (opened != nullptr && notification.identifier && opened->removeNotification(*notification.identifier, error)) {
        std::string unavailable;
        if (NotificationPresenter* shownBy = presenter(unavailable)) {
            shownBy->withdrawWithoutAnswer({{*notification.identifier, std::nullopt}});
        }
    }
    if (m_deliveryListener != nullptr) m_deliveryListener->deliveryFailed(notification, reason);
}

void NotificationCentre::withdrawFromScreen(const std::vector<WithdrawnNotification>& removed,
                                            const std::optional<WithdrawalClick>& click) {
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function. The lambda lets that function ask for the presenter itself.
    wrenly::withdrawFromScreen(
        removed, [this](std::string& unavailable) { return presenter(unavailable); }, click);
}

std::optional<NotificationCentre::AtomicStep> NotificationCentre::beginAtomicStep(std::string& error) {
    SqliteNotificationStore* opened = store(error);
    if (opened == nullptr || !opened->beginImmediate(error)) return std::nullopt;
    // The list's presence, even while empty, is what tells removals that a step is open. It is set
    // only after the transaction has begun, so a failed start leaves them going straight to the
    // screen.
    m_withdrawnInStep.emplace();
    return AtomicStep(this);
}

// Empties the source, whose destructor would otherwise roll back the step that the new object now
// holds, as when beginAtomicStep moves its temporary into the optional.
NotificationCentre::AtomicStep::AtomicStep(AtomicStep&& other) noexcept
    : m_centre(std::exchange(other.m_centre, nullptr)) {}

NotificationCentre::AtomicStep::~AtomicStep() {
    if (m_centre == nullptr) return;
    // Dropping the list leaves the screen as it was, in line with the rollback that restores the
    // rows.
    m_centre->m_withdrawnInStep.reset();
    if (m_centre->m_store) m_centre->m_store->rollback();
}

bool NotificationCentre::AtomicStep::commit(std::string& error) {
    // Let go first, so that the destructor does nothing after this, whatever the result, and a
    // second commit returns true without effect.
    NotificationCentre* centre = std::exchange(m_centre, nullptr);
    if (centre == nullptr) return true;
    // Closes the list before the withdrawal, so that later removals go directly to the screen
    // again. If the commit fails, the list is discarded and the copies stay.
    std::optional<std::vector<WithdrawnNotification>> withdrawn =
        std::exchange(centre->m_withdrawnInStep, std::nullopt);
    if (!centre->m_store->commit(error)) {
        centre->m_store->rollback();
        return false;
    }
    // Only now are they gone for every other run; a failure here is logged and changes nothing.
    if (withdrawn) centre->withdrawFromScreen(*withdrawn);
    return true;
}

}  // namespace wrenly

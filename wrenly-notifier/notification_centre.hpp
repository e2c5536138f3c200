#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop-loader/presenter.hpp"
#include "store/notification.hpp"
#include "store/store_sqlite.hpp"

namespace wrenly {

/// Hears how a delivery ended; the centre calls it from the main loop, never from inside one of
/// its own operations.
class DeliveryListener {
public:
    virtual ~DeliveryListener() = default;
    virtual void notificationDelivered(const Notification& notification) = 0;
    /// The notification could not be delivered, for `reason`; the centre no longer holds it.
    virtual void deliveryFailed(const Notification& notification, const std::string& reason) = 0;
};

/// The embedded notification centre as the tool uses it for one run: the store, and the desktop
/// that shows what the store holds. Opens the store at its first operation; every operation
/// that fails fills `error` with the store and the reason. Operations that act for a sender take
/// its sender id.
class NotificationCentre {
public:
    NotificationCentre();
    ~NotificationCentre();
    NotificationCentre(const NotificationCentre&) = delete;
    NotificationCentre& operator=(const NotificationCentre&) = delete;

    /// Whether the centre can be used by this run: WRENLY_PRESENTER is valid, the directory is
    /// usable, and a desktop is there when one is required. Opens no store. `reason` says what
    /// to check when not.
    bool isUsable(std::string& reason);

    /// The sender's notifications in delivery order, oldest first; with a group ID only those
    /// of that group (an indexed lookup, not a scan), handed over one at a time as the store reads them.
    bool forEachNotification(const std::string& sender, const std::optional<std::string>& group,
                             const std::function<void(Notification&&)>& visit, std::string& error);

    /// Looks a delivered notification up by its identifier, whoever sent it; `found` stays empty
    /// when none has it.
    bool findDelivered(std::int64_t identifier, std::optional<Notification>& found, std::string& error);

    /// Removes the sender's notifications (with a group ID only those of the group) as one store
    /// statement, handing each to `removed` as it goes, oldest first, and takes those shown off
    /// the screen. Memory stays flat however many there are.
    bool removeNotifications(const std::string& sender, const std::optional<std::string>& group,
                             const std::function<void(const RemovedNotification&)>& removed, std::string& error);

    /// In a run that sends to a desktop on another machine, takes the sender's notifications of the
    /// group (none: every one) off that desktop, which keeps copies of its own; any other run does
    /// nothing. Logs a failure; false only where that desktop is required (WRENLY_PRESENTER=remote).
    bool withdrawGroupElsewhere(const std::optional<std::string>& group);

    /// Whether this run publishes to a desktop elsewhere through the configured MQTT broker.
    bool publishesThroughBroker();

    /// Removes exactly this notification, whoever sent it, for a click on it, or on its button
    /// labelled `action`, and takes it off the screen: the desktop hears of the click, not of a
    /// removal. `taken` says whether this run took it out of the centre, false when another run
    /// had removed it first.
    bool takeClickedNotification(const Notification& notification, const std::optional<std::string>& action,
                                 bool& taken, std::string& error);

    /// Hears the end of each delivery from now on.
    void setDeliveryListener(DeliveryListener* listener) { m_deliveryListener = listener; }

    /// Whether the desktop can show this run's notification and tell what the user does with it:
    /// a presenter, and a notification server on its bus. `reason` says what is missing.
    bool canFollowNotifications(std::string& reason);

    /// The next notification that deliver stores is followed from its presentation
    /// on: `ended` hears once, from the event loop, what became of it. Such a notification must be
    /// shown: without a notification server its delivery fails.
    void followNextNotification(OutcomeReply ended);

    using RemovalVisitor = std::function<void(const RemovedNotification&)>;

    /// Delivers the notification as its sender, in place of the sender's earlier notifications
    /// of its group (its user-info's "groupID"). The delivery and the replacement are one step: a
    /// delivery that fails leaves the group, in the centre and on the screen, as it was. Without
    /// a desktop the step is over before this returns; with one, the notification is stored as a
    /// delivery under way, and the step ends once the desktop has shown it. Either way the
    /// delivery listener hears of the delivery, or of its failure, from the main loop, and
    /// `replaced` of each notification that the delivery removed just before that.
    bool deliver(Notification notification, RemovalVisitor replaced, std::string& error);

    /// Makes the centre operations until commit one step for the store: no other run sees a part
    /// of them. Ends without effect when dropped before commit. One at a time.
    class AtomicStep {
    public:
        AtomicStep(AtomicStep&& other) noexcept;
        AtomicStep& operator=(AtomicStep&&) = delete;
        ~AtomicStep();
        bool commit(std::string& error);

    private:
        friend class NotificationCentre;
        explicit AtomicStep(NotificationCentre* centre) : m_centre(centre) {}
        NotificationCentre* m_centre;  // null once committed or moved from
    };
    std::optional<AtomicStep> beginAtomicStep(std::string& error);

private:
    SqliteNotificationStore* store(std::string& error);
    /// Decided at the first call and kept. None when notifications stay in the centre alone;
    /// `unavailable` then says why, unless that was asked for.
    NotificationPresenter* presenter(std::string& unavailable);
    bool presentationRequired();

    // Stored, and presented and reported from the event loop once the run's own work is over.
    struct Scheduled {
        Notification notification;
        bool followed = false;
        bool presented = false;                        // else the centre alone holds it, delivered already
        std::vector<RemovedNotification> groupBefore;  // presented: the group that it is to replace
        std::vector<RemovedNotification> removed;      // of the group, removed by its delivery
        RemovalVisitor replaced;
    };

    static int deliverScheduled(void* centre);
    void presented(Scheduled& delivery, const Presentation& presentation);
    /// Ends a presented delivery: removes the group that it replaces and makes it delivered, in one step.
    bool publish(Scheduled& delivery, std::string& error);
    void reportDelivered(Scheduled& delivery);
    /// Not shown, so not delivered: takes the delivery out of the centre, and tells the agent,
    /// which may show it by now or once the server answers, that it left.
    void reportFailure(const Notification& notification, const std::string& reason);
    void withdrawFromScreen(const std::vector<WithdrawnNotification>& removed,
                            const std::optional<WithdrawalClick>& click = std::nullopt);
    void followEnded(const NotificationOutcome& outcome);

    std::unique_ptr<SqliteNotificationStore> m_store;
    bool m_directoryPrepared = false;  // by isUsable, so that opening the store need not again
    DeliveryListener* m_deliveryListener = nullptr;

    bool m_presenterDecided = false;
    std::unique_ptr<NotificationPresenter> m_presenter;
    std::string m_presenterUnavailable;

    // Notifications removed inside the open atomic step that the desktop shows: taken off the
    // screen once the step has committed, and not at all when it is rolled back.
    std::optional<std::vector<WithdrawnNotification>> m_withdrawnInStep;

    std::vector<Scheduled> m_scheduled;
    unsigned m_deliverySource = 0;

    OutcomeReply m_followEnded;  // of the notification that the run follows, until it has heard
    bool m_followNext = false;
};

/// The sound that -sound default names: the freedesktop sound theme's sound for a new message.
inline constexpr const char* kDefaultSoundName = "message-new-instant";

}  // namespace wrenly

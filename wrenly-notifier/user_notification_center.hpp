#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/user_notification.hpp"

namespace wrenly {

class UserNotificationCenter;

/// What a sender hears from the centre; the centre calls it from the event loop, never from
/// inside one of its own operations.
class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    virtual bool userNotificationCenterShouldPresentNotification(UserNotificationCenter& center,
                                                                 const UserNotification& notification) = 0;
    virtual void userNotificationCenterDidDeliverNotification(UserNotificationCenter& center,
                                                              const UserNotification& notification) = 0;
    /// The notification could not be delivered, for `reason`; the centre no longer holds it.
    virtual void userNotificationCenterDidFailToDeliverNotification(UserNotificationCenter& center,
                                                                    const UserNotification& notification,
                                                                    const std::string& reason) = 0;
};

/// The embedded notification centre, as one sending application sees it. Every operation opens
/// the store on first use; when it fails, `error` names the store and the reason.
class UserNotificationCenter {
public:
    /// The centre of the application whose bundle identifier the main bundle reports now.
    static UserNotificationCenter defaultUserNotificationCenter();

    /// The centre of every sender, for the system's own view of it.
    static UserNotificationCenter systemNotificationCenter();

    /// This sender's notifications in delivery order, oldest first; with a group ID only those
    /// of that group (an indexed lookup, not a scan).
    bool deliveredNotifications(std::vector<UserNotification>& delivered, std::string& error,
                                const std::optional<std::string>& groupID = std::nullopt) const;

    /// Like deliveredNotifications, but hands over one notification at a time as the store reads it.
    bool forEachDeliveredNotification(const std::optional<std::string>& groupID,
                                      const std::function<void(UserNotification&&)>& visit,
                                      std::string& error) const;

    /// Looks a notification up by its identifier, whoever sent it; `found` stays empty when none has it.
    bool deliveredNotificationWithIdentifier(std::int64_t identifier, std::optional<UserNotification>& found,
                                             std::string& error) const;

    /// Removes exactly this notification, whoever sent it.
    bool removeDeliveredNotification(const UserNotification& notification, std::string& error);

    void setDelegate(UserNotificationCenterDelegate* delegate);

    /// Stores the notification as delivered now by this sender; the delegate hears of the
    /// delivery from the event loop afterwards.
    bool scheduleNotification(UserNotification notification, std::string& error);

    /// Makes the centre operations until commit one step for the store: no other run sees a part
    /// of them. Ends without effect when dropped before commit. A step begun inside another one
    /// joins it: the outer step commits or drops them both.
    class AtomicStep {
    public:
        AtomicStep(AtomicStep&& other) noexcept;
        AtomicStep& operator=(AtomicStep&&) = delete;
        ~AtomicStep();
        bool commit(std::string& error);

    private:
        friend class UserNotificationCenter;
        explicit AtomicStep(bool outermost) : m_outermost(outermost) {}
        bool m_open = true;
        bool m_outermost;
    };
    std::optional<AtomicStep> beginAtomicStep(std::string& error);

    const std::optional<std::string>& sender() const { return m_sender; }

private:
    explicit UserNotificationCenter(std::optional<std::string> sender);

    std::optional<std::string> m_sender;  // none: every sender
};

/// The centre's value for the system's default notification sound.
extern const char* const NSUserNotificationDefaultSoundName;

}  // namespace wrenly

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "store/user_notification.hpp"

namespace wrenly {

/// The desktop's notification server, as the agent uses it. Abstract so that the agent can be
/// driven without a bus; the real one is GdbusNotificationServer.
class NotificationServer {
public:
    /// Hears the server's signals. Every call comes from the event loop.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void notificationActionInvoked(std::uint32_t serverIdentifier, const std::string& actionKey) = 0;
        virtual void notificationClosed(std::uint32_t serverIdentifier, std::uint32_t reason) = 0;
        /// The server left the bus; whatever it showed is gone.
        virtual void notificationServerVanished() = 0;
    };

    struct Shown {
        std::uint32_t serverIdentifier = 0;
        bool serverPlaysSound = false;  // the server announces the "sound" capability
    };
    /// Exactly one of the two is set.
    using NotifyReply = std::function<void(std::optional<Shown> shown, const std::string& error)>;
    /// The error is empty when the server closed it.
    using CloseReply = std::function<void(const std::string& error)>;

    virtual ~NotificationServer() = default;

    /// Null stops the signals. A listener that is set must stay alive until it is replaced.
    virtual void setListener(Listener* listener) = 0;

    /// Shows the notification (replacing the server's notification `replacesIdentifier` when not 0);
    /// `reply` runs from the event loop once the server has answered.
    virtual void notify(const UserNotification& notification, std::uint32_t replacesIdentifier, NotifyReply reply) = 0;

    virtual void closeNotification(std::uint32_t serverIdentifier, CloseReply reply) = 0;
};

}  // namespace wrenly

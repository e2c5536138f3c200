#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "store/notification.hpp"

namespace wrenly {

/// The desktop's notification server, as the agent uses it. Abstract so that the agent can be
/// driven without a bus; the real one is GdbusNotificationServer.
class NotificationServer {
public:
    /// Hears the server's signals. Every call comes from the event loop.
    class Listener {
    public:
        virtual ~Listener() = default;
        /// Sent before the ActionInvoked of the same click (notifications specification 1.2): the
        /// token that lets the window the click raises take the focus.
        virtual void notificationActivationToken(std::uint32_t serverIdentifier, const std::string& token) = 0;
        virtual void notificationActionInvoked(std::uint32_t serverIdentifier, const std::string& actionKey) = 0;
        virtual void notificationClosed(std::uint32_t serverIdentifier, std::uint32_t reason) = 0;
        /// The server left the bus; whatever it showed is gone.
        virtual void notificationServerVanished() = 0;
    };

    struct NotifyOutcome {
        enum class Kind {
            shown,
            replacedCopyGone,  // the server instance whose copy was to be replaced is no longer on the bus
            noServer,          // nothing owns the server's name, and the bus cannot start anything that would
            failed,            // the server refused, or did not answer
        };
        Kind kind = Kind::failed;
        ServerCopy copy;                // when shown
        bool serverPlaysSound = false;  // when shown: the server announces the "sound" capability
        bool buttonsLeftOut = false;    // when shown: it has buttons, and the server lacks the "actions" capability
        std::string error;              // otherwise
    };
    using NotifyReply = std::function<void(const NotifyOutcome& outcome)>;
    /// The error is empty when the server closed it.
    using CloseReply = std::function<void(const std::string& error)>;

    virtual ~NotificationServer() = default;

    /// Null stops the signals. A listener that is set must stay alive until it is replaced.
    virtual void setListener(Listener* listener) = 0;

    /// The key of the notification's button at `index` in its actions, as the server sends it
    /// back; "default" is the click on the notification itself.
    static std::string actionKey(std::size_t index) { return "button-" + std::to_string(index); }

    /// Shows the notification; `reply` runs from the event loop once the server has answered. With
    /// `replacing`, the call goes to the server instance that shows that copy, and to no other,
    /// which updates the copy in place.
    virtual void notify(const Notification& notification, const std::optional<ServerCopy>& replacing,
                        NotifyReply reply) = 0;

    /// Closes the copy on the server instance that shows it; a copy whose instance has left is gone.
    virtual void closeNotification(const ServerCopy& copy, CloseReply reply) = 0;
};

}  // namespace wrenly

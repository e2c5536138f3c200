#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/user_notification.hpp"

namespace wrenly {

inline constexpr const char* kCentreBusName = "org.wrenly.NotificationCentre";
inline constexpr const char* kCentreObjectPath = "/org/wrenly/NotificationCentre";
inline constexpr const char* kCentreInterface = "org.wrenly.NotificationCentre1";
/// Read-only property: the centre directory whose store the agent serves.
inline constexpr const char* kCentreDirectoryProperty = "CentreDirectory";
inline constexpr const char* kCentreEventSignal = "Event";
/// The most notifications that one call may name: beyond, the agent refuses the call, and the tool
/// sends more in several calls.
inline constexpr std::size_t kMostNotificationsPerCall = 10'000;

/// Why the agent did not show a notification. Each is a D-Bus error of its own, which the tool acts on.
enum class PresentFailure {
    otherCentre,           // the agent serves another centre directory than the tool's
    notInCentre,           // the agent's store does not hold the notification (any more)
    noNotificationServer,  // nothing can show notifications on this bus
    ending,                // the agent is ending; a new call reaches the next agent
    failed,
};

/// The D-Bus error name of a failure, and back; every unknown name is `failed`.
const char* presentFailureName(PresentFailure failure);
PresentFailure presentFailureNamed(const char* name);

/// The message the agent and the tool give when they serve different centres.
std::string otherCentreMessage(const std::string& agentDirectory, const std::string& toolDirectory);

/// A notification that the tool removed from the centre, for the agent to take off the screen or
/// to update in place: the server's copy as the store recorded it, which an agent that did not
/// show it itself (a new one, after a crash) can still reach.
struct WithdrawnNotification {
    std::int64_t identifier = 0;
    std::optional<ServerCopy> serverCopy;
};

/// What happened to a notification of the centre, as the agent tells whoever listens.
struct CentreEvent {
    enum class Kind { delivered, shown, clicked, action, dismissed, expired, removed };
    Kind kind = Kind::delivered;
    std::int64_t identifier = 0;
    std::optional<std::string> group;   // the notification's group ID, when it has one
    std::optional<std::string> action;  // the button's label, for `action`
    std::string store = {};             // the identity of the store that held it; empty: not told

    bool operator==(const CentreEvent&) const = default;
};

/// "delivered", "shown", "clicked", "action", "dismissed", "expired" or "removed".
const char* centreEventName(CentreEvent::Kind kind);

/// The signal's arguments, and back; none when they are not an event of this interface.
GVariant* centreEventVariant(const CentreEvent& event);
std::optional<CentreEvent> centreEventFrom(GVariant* parameters);

/// The agent's side of org.wrenly.NotificationCentre1, owned under a bus name that no second agent
/// can take over. Every call carries the caller's centre directory, which must be the agent's:
///   Present(s centre, t id, a(tus) replaced) -> (u server_id)
///       shows the stored notification (a delivery under way); a shown notification of `replaced`
///       (the notifications of its group that it is to replace) is updated in place. The others
///       stay until the tool, its delivery done, withdraws them.
///   Withdraw(s centre, a(tus) removed)
///       takes the removed notifications off the screen.
///   WithdrawClicked(s centre, a(tus) clicked, s action)
///       as Withdraw, for notifications that a click took out of the centre: the click on the
///       button labelled `action`, or on the notification itself when `action` is empty. Tells
///       the click, unless the agent started that click itself.
///   signal Event(s event, t id, a{sv} details)
///       what happened to a notification (centreEventName); details hold "group" (ay) and
///       "action" (s) when the event has them, and "store" (s), the identity of the store that
///       held the notification, since a store made anew gives the same ids again.
/// (tus): the centre's id, the server's id (0: none) and the server instance that gave it. Any
/// client of the bus may call, so the agent takes only the centre's ids from a call: the server's
/// ids are those it recorded itself, and an id that the centre still holds is neither withdrawn
/// nor clicked. A call that names more than kMostNotificationsPerCall is refused.
class AgentService {
public:
    struct PresentResult {
        std::optional<std::uint32_t> serverIdentifier;  // when shown
        PresentFailure failure = PresentFailure::failed;
        std::string error;
    };
    using PresentReply = std::function<void(const PresentResult& result)>;
    /// The reason when the call is refused, else empty.
    using WithdrawReply = std::function<void(const std::string& refusal)>;

    class Handler {
    public:
        virtual ~Handler() = default;
        /// Shows the stored notification in place of a notification of `replaced`; `reply` may run
        /// later, from the event loop.
        virtual void present(std::int64_t identifier, const std::vector<std::int64_t>& replaced,
                             PresentReply reply) = 0;
        /// Takes those of the notifications that left the centre and are shown off the screen;
        /// `reply` once done.
        virtual void withdraw(const std::vector<std::int64_t>& removed, WithdrawReply reply) = 0;
        /// As withdraw, for what a click took out of the centre; `action` is the button's label.
        virtual void withdrawClicked(const std::vector<std::int64_t>& clicked, const std::optional<std::string>& action,
                                     WithdrawReply reply) = 0;
    };

    /// Serves the interface on the connection and takes the bus name. When another process owns
    /// the name, fails with an error that names its process id. The handler must outlive the service.
    static std::unique_ptr<AgentService> publish(GDBusConnection* connection, Handler& handler,
                                                 std::string centreDirectory, std::string& error);
    ~AgentService();
    AgentService(const AgentService&) = delete;
    AgentService& operator=(const AgentService&) = delete;

    /// Gives the bus name up, so that the bus sends the next call to a new agent. `released` runs
    /// once the bus has answered: every call that the bus sent here before has arrived by then.
    void releaseName(std::function<void()> released);

    /// Tells every listener on the bus; sent as a broadcast signal, so that it costs nothing when
    /// nobody listens.
    void emitEvent(const CentreEvent& event);

private:
    AgentService(GDBusConnection* connection, Handler& handler, std::string centreDirectory);
    static void methodCalled(GDBusConnection* connection, const gchar* sender, const gchar* objectPath,
                             const gchar* interfaceName, const gchar* methodName, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* propertyRead(GDBusConnection* connection, const gchar* sender, const gchar* objectPath,
                                  const gchar* interfaceName, const gchar* propertyName, GError** error, gpointer data);

    GDBusConnection* m_connection;
    Handler& m_handler;
    std::string m_centreDirectory;
    guint m_registration = 0;
};

/// The (tus) array that carries removed notifications, and the centre's ids that it names.
GVariant* withdrawnNotificationsVariant(const std::vector<WithdrawnNotification>& removed);
std::vector<std::int64_t> notificationIdentifiersFrom(GVariant* array);

}  // namespace wrenly

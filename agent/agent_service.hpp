#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/centre_interface.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// The agent's side of the centre's interface (bus/centre_interface.hpp), owned under a bus name
/// that no second agent can take over. Any client of the bus may call, so the agent takes only the
/// centre's ids from a call: the server's ids are those it recorded itself, and an id that the
/// centre still holds is neither withdrawn nor clicked. A call that names more than
/// kMostNotificationsPerCall is refused.
class AgentService {
    /// Only publish() makes a service.
    struct Publishing {
        explicit Publishing() = default;
    };

public:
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
    AgentService(Publishing, GDBusConnection* connection, Handler& handler, std::string centreDirectory);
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
    static void methodCalled(GDBusConnection* connection, const gchar* sender, const gchar* objectPath,
                             const gchar* interfaceName, const gchar* methodName, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* propertyRead(GDBusConnection* connection, const gchar* sender, const gchar* objectPath,
                                  const gchar* interfaceName, const gchar* propertyName, GError** error, gpointer data);

    GDBusConnection* m_connection;
    Handler& m_handler;
    std::string m_centreDirectory;
    guint m_registration = 0;
    GObjectPtr<GCancellable> m_cancellable;  // of the name's release under way, cancelled when the service goes
};

}  // namespace wrenly

#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wrenly {

inline constexpr const char* kCentreBusName = "org.wrenly.NotificationCentre";
inline constexpr const char* kCentreObjectPath = "/org/wrenly/NotificationCentre";
inline constexpr const char* kCentreInterface = "org.wrenly.NotificationCentre1";
/// Read-only property: the centre directory whose store the agent serves. A tool with another
/// centre directory must not ask it to present: the agent would not find its notifications.
inline constexpr const char* kCentreDirectoryProperty = "CentreDirectory";

/// The agent's side of org.wrenly.NotificationCentre1: Present(t id) -> (u server_id) and
/// Withdraw(at ids), owned under a bus name that no second agent can take over.
class AgentService {
public:
    /// Exactly one of the two is set.
    using PresentReply = std::function<void(std::optional<std::uint32_t> serverIdentifier, const std::string& error)>;
    using WithdrawReply = std::function<void()>;

    class Handler {
    public:
        virtual ~Handler() = default;
        /// Shows the stored notification; `reply` may run later, from the event loop.
        virtual void present(std::int64_t identifier, PresentReply reply) = 0;
        /// Takes those of the notifications that are shown off the screen; `reply` once done.
        virtual void withdraw(const std::vector<std::int64_t>& identifiers, WithdrawReply reply) = 0;
    };

    /// Serves the interface on the connection and takes the bus name. When another process owns
    /// the name, fails with an error that names its process id. The handler must outlive the service.
    static std::unique_ptr<AgentService> publish(GDBusConnection* connection, Handler& handler,
                                                  std::string centreDirectory, std::string& error);
    ~AgentService();
    AgentService(const AgentService&) = delete;
    AgentService& operator=(const AgentService&) = delete;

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

}  // namespace wrenly

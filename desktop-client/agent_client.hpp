#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/centre_interface.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// The tool's side of the agent (org.wrenly.NotificationCentre1, served by `wrenly-centre serve`).
/// Each delivery is one call, which the bus answers by starting the agent when none runs; every
/// call carries this run's centre directory, which the agent checks against its own.
class AgentClient {
public:
    using PresentReply = std::function<void(const PresentResult& result)>;

    /// The connection must outlive the client. `centreDirectory`: canonical, as the agent has its own.
    AgentClient(GDBusConnection* connection, std::string centreDirectory)
        : m_connection(connection), m_centreDirectory(std::move(centreDirectory)), m_cancellable(g_cancellable_new()) {}
    /// A Present still under way is cancelled: its reply never runs.
    ~AgentClient() { g_cancellable_cancel(m_cancellable.get()); }
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    /// Asks the agent to show the stored notification, updating a shown one of `replaced` in place;
    /// `reply` runs from the event loop once the server has shown it, or with the reason, at the
    /// latest after 10 s. Where the bus has no service file for the agent (the build tree), or fails to
    /// start it, starts `wrenly-centre serve` from beside the running program, waits for it at most
    /// 2 s, and asks again.
    void present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced, PresentReply reply);

    /// Takes the removed notifications off the screen and returns once the agent has done so. The
    /// bus starts an agent for it when none runs: the server may still show what an earlier one
    /// left there. Where no agent can run, nothing is shown, and nothing is done. Any number of
    /// them: the agent takes at most kMostNotificationsPerCall in one call.
    bool withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error);

    /// Tells the agent that runs that the notifications left the centre, in calls that expect no
    /// answer, and returns once they are sent. No agent is started for them: one that starts
    /// later finds what was left on the screen in the store.
    void withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed);

    /// As withdraw, for the notification that a click took out of the centre: the agent tells
    /// the click (on the button labelled `action`, or on the notification itself).
    bool withdrawClicked(const WithdrawnNotification& clicked, const std::optional<std::string>& action,
                         std::string& error);

    /// Makes sure an agent runs, to be heard from: has the bus start it, or where the bus cannot,
    /// starts `wrenly-centre serve` from beside the running program as present does.
    bool startAgentIfNeeded(std::string& error);

private:
    enum class Attempt { first, afterStart, afterEnding };
    void callPresent(std::int64_t identifier, std::vector<WithdrawnNotification> replaced, Attempt attempt,
                     PresentReply reply);
    bool startAgent(std::string& error);
    enum class Withdrawal { done, unknownMethod, failed };
    /// Calls the agent's method that takes notifications off the screen and answers nothing.
    Withdrawal callWithdrawing(const char* method, GVariant* arguments, std::string& error);

    GDBusConnection* m_connection;
    std::string m_centreDirectory;
    GObjectPtr<GCancellable> m_cancellable;  // of the calls under way, which use this client
};

}  // namespace wrenly

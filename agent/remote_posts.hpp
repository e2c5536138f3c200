#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "agent/agent_service.hpp"
#include "agent/remote_protocol.hpp"
#include "bus/centre_interface.hpp"
#include "store/store_sqlite.hpp"

namespace wrenly {

/// What the desktop does with a post or a withdrawal from another machine, whichever channel
/// brought it (the SSH-forwarded socket or the MQTT broker). Everything is remote, whatever it
/// says: it is stored as the sender "remote:MACHINE" with its group under the machine's name, so
/// that it never lists, replaces or removes the desktop's own notifications or another machine's.
class RemotePosts {
public:
    /// A post's end: the desktop's id once shown (or kept in the centre without a server), else
    /// the reason, in words for the remote machine.
    struct PostResult {
        std::optional<std::int64_t> identifier;
        std::string error;
    };
    using PostDone = std::function<void(const PostResult& result)>;
    /// Takes the outcome line (remoteOutcome) of a notification that ended.
    using OutcomeWaiter = std::function<void(const std::string& line)>;

    /// Both must outlive this.
    RemotePosts(SqliteNotificationStore& store, AgentService::Handler& agent);
    RemotePosts(const RemotePosts&) = delete;
    RemotePosts& operator=(const RemotePosts&) = delete;

    /// Stores the post as `machine`'s and shows it, in place of its group's, as a run of the tool
    /// does. `done` runs once, from the main loop or, when the store fails, before this returns.
    void post(const std::string& machine, const RemoteRequest& request, PostDone done);
    /// Takes the machine's notifications of the group (every one without a group, or with "ALL")
    /// out of the centre and off the screen. False, with the reason, when the store fails.
    bool withdraw(const std::string& machine, const RemoteRequest& request, std::string& error);

    /// `waiter` runs once, when the notification ends (clicked, an action, dismissed, expired,
    /// removed). The oldest waiters are dropped beyond a bound, so that notifications that never
    /// end cannot grow the agent without end.
    void awaitOutcome(std::int64_t identifier, OutcomeWaiter waiter);
    /// Passes what happened to a notification to whoever waits for its outcome.
    void centreEvent(const CentreEvent& event);

private:
    SqliteNotificationStore& m_store;
    AgentService::Handler& m_agent;
    struct Waiting {
        std::string store;  // the identity of the store that holds it: a store made anew gives the same ids
        OutcomeWaiter waiter;
    };
    std::map<std::int64_t, Waiting> m_waiting;  // by the desktop's id, which only grows in one store
};

}  // namespace wrenly

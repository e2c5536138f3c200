#pragma once

#include <cstdint>
#include <deque>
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
    /// Keeps in the centre, without showing them, the posts still in line (their machines were
    /// told that they arrived: the broker has them no more), and carries out the withdrawals in
    /// line, in order. Nobody is answered any more.
    ~RemotePosts();
    RemotePosts(const RemotePosts&) = delete;
    RemotePosts& operator=(const RemotePosts&) = delete;

    /// The reason a withdrawal failed; empty when it was done.
    using WithdrawDone = std::function<void(const std::string& error)>;

    /// Stores the post as `machine`'s and shows it, in place of its group's, as a run of the tool
    /// does. `done` runs once, from the main loop or, when it is taken at once and the store
    /// fails, before this returns.
    void post(const std::string& machine, const RemoteRequest& request, PostDone done);
    /// Takes the machine's notifications of the group (every one without a group, or with "ALL")
    /// out of the centre and off the screen. `done` runs once, as for a post.
    void withdraw(const std::string& machine, const RemoteRequest& request, WithdrawDone done);

    /// `waiter` runs once, when the notification ends (clicked, an action, dismissed, expired,
    /// removed). The oldest waiters are dropped beyond a bound, so that notifications that never
    /// end cannot grow the agent without end.
    void awaitOutcome(std::int64_t identifier, OutcomeWaiter waiter);
    /// Passes what happened to a notification to whoever waits for its outcome.
    void centreEvent(const CentreEvent& event);

private:
    /// A request that waits for its turn.
    struct Queued {
        std::string machine;
        RemoteRequest request;
        PostDone posted;          // for a post
        WithdrawDone withdrawn;   // for a withdrawal
    };
    void carryOut(Queued queued);
    /// Carries out the requests in line while fewer posts than the limit are being presented.
    void takeNext();
    void present(const std::string& machine, const RemoteRequest& request, PostDone done);
    void withdrawNow(const std::string& machine, const RemoteRequest& request, const WithdrawDone& done);
    /// A post's presentation ended: the next requests in line take its place.
    void presented();

    SqliteNotificationStore& m_store;
    AgentService::Handler& m_agent;
    struct Waiting {
        std::string store;  // the identity of the store that holds it: a store made anew gives the same ids
        OutcomeWaiter waiter;
    };
    std::map<std::int64_t, Waiting> m_waiting;  // by the desktop's id, which only grows in one store
    // Posts whose presentation is under way. A backlog that arrives at once (a broker's, after the
    // desktop was away) is presented a few at a time, in order, rather than as hundreds of calls
    // to the notification server at once, which the bus and the server refuse beyond a limit;
    // requests wait in line, withdrawals too, so that none overtakes a post before it.
    int m_presenting = 0;
    std::deque<Queued> m_queued;
};

}  // namespace wrenly

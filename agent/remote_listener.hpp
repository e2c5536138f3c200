#pragma once

#include <gio/gio.h>

#include <memory>
#include <vector>
#include <string>

#include "agent/agent_service.hpp"
#include "agent/remote_protocol.hpp"
#include "bus/centre_interface.hpp"
#include "store/store_sqlite.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// The agent's socket for posts from other machines (remote_protocol.hpp), reached through an SSH
/// forward. Everything that arrives there is remote, whatever it says: it is stored as the sender
/// "remote:HOST" with its group under the host's name, so that it never lists, replaces or
/// removes the desktop's own notifications or another machine's. A refused request is answered
/// with an error, logged once, and ends its connection alone.
class RemoteListener {
    /// Only listen() makes a listener.
    struct Listening {
        explicit Listening() = default;
    };

public:
    /// The socket's path: $XDG_RUNTIME_DIR/wrenly-notifier/remote.sock.
    static std::string socketPath();

    /// Listens at socketPath() (its directory 0700, the socket 0600), in place of a socket that an
    /// earlier agent left. A post is stored in `store` and shown through `agent`, as a run of the
    /// tool delivers one; both must outlive the listener.
    static std::unique_ptr<RemoteListener> listen(SqliteNotificationStore& store, AgentService::Handler& agent,
                                                  std::string& error);
    RemoteListener(Listening, SqliteNotificationStore& store, AgentService::Handler& agent, std::string path);
    ~RemoteListener();
    RemoteListener(const RemoteListener&) = delete;
    RemoteListener& operator=(const RemoteListener&) = delete;

    /// Passes what happened to a notification to the connections that subscribed to its outcome.
    void centreEvent(const CentreEvent& event);

    struct Connection;

private:
    /// Stores the post as its host's and shows it, in place of its group's, as a run of the tool
    /// does; answers with the desktop's id once shown, or kept in the centre without a server.
    void post(Connection& connection, const RemoteRequest& request);
    /// Takes the host's notifications of the group (every one without a group) out of the centre
    /// and off the screen.
    void withdraw(Connection& connection, const RemoteRequest& request);
    /// Ends the connection once the main loop is back.
    void forget(Connection* connection);
    static gboolean dropClosed(gpointer data);
    static gboolean connectionArrived(GSocketService* service, GSocketConnection* connection, GObject* source,
                                      gpointer data);

    SqliteNotificationStore& m_store;
    AgentService::Handler& m_agent;
    std::string m_path;
    GObjectPtr<GSocketService> m_service;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<std::shared_ptr<Connection>> m_closed;  // dropped from the main loop
    guint m_dropSource = 0;
};

}  // namespace wrenly

#pragma once

#include <gio/gio.h>

#include <memory>
#include <vector>
#include <string>

#include "agent/remote_posts.hpp"
#include "agent/remote_protocol.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// The agent's socket for posts from other machines (remote_protocol.hpp), reached through an SSH
/// forward. Everything that arrives there is remote, whatever it says: RemotePosts keeps it as
/// the host's, the host being the name that the request gives. A refused request is answered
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
    /// earlier agent left. `posts` must outlive the listener.
    static std::unique_ptr<RemoteListener> listen(RemotePosts& posts, std::string& error);
    RemoteListener(Listening, RemotePosts& posts, std::string path);
    ~RemoteListener();
    RemoteListener(const RemoteListener&) = delete;
    RemoteListener& operator=(const RemoteListener&) = delete;

    struct Connection;

private:
    /// Answers with the desktop's id once shown, or kept in the centre without a server.
    void post(Connection& connection, const RemoteRequest& request);
    void withdraw(Connection& connection, const RemoteRequest& request);
    /// The connection as held, for answers that come when it may have gone.
    std::weak_ptr<Connection> held(Connection& connection);
    /// Ends the connection once the main loop is back.
    void forget(Connection* connection);
    static gboolean dropClosed(gpointer data);
    static gboolean connectionArrived(GSocketService* service, GSocketConnection* connection, GObject* source,
                                      gpointer data);

    RemotePosts& m_posts;
    std::string m_path;
    GObjectPtr<GSocketService> m_service;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<std::shared_ptr<Connection>> m_closed;  // dropped from the main loop
    guint m_dropSource = 0;
};

}  // namespace wrenly

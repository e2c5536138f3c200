/*
 * Accepts connections on a Unix socket and serves newline-ended requests from the GLib main loop.
 * Bytes read are gathered into lines, each line is parsed and handed to RemotePosts or answered
 * from the connection's own records, and answers leave through a write queue per connection. The
 * listener owns its connections, while answers that may come later hold weak references, so a
 * connection can end with requests still under way. An ending connection is set aside and
 * destroyed from an idle callback.
 */
#include "agent/remote_listener.hpp"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <set>

#include "agent/remote_protocol.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

// More posts than this within one second end the connection: a loop gone wrong on the remote
// machine must not bury the desktop.
constexpr std::size_t kMostPostsPerSecond = 20;
constexpr std::chrono::seconds kRateWindow{1};

}  // namespace

// GIO callbacks get a raw pointer to this object, so it must stay at one address; the listener's
// shared pointers own it.
struct RemoteListener::Connection {
    RemoteListener& listener;
    GObjectPtr<GSocketConnection> socket;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    std::array<char, 4096> chunk{};
    std::string unread;
    std::deque<std::string> outgoing;  // the front one is being written
    bool closing = false;              // refused: closed once what is queued is written
    std::deque<std::chrono::steady_clock::time_point> posts;
    // The outcome lines of this connection's posts that ended, and those subscribed to.
    std::map<std::int64_t, std::string> ended;
    // An identifier enters when its post is answered and stays after the notification ends, so a
    // late subscription still passes.
    std::set<std::int64_t> posted;
    std::set<std::int64_t> subscribed;

    Connection(RemoteListener& owner, GSocketConnection* connection)
        : listener(owner), socket(G_SOCKET_CONNECTION(g_object_ref(connection))) {}
    // Cancelling makes a pending read or write complete with the cancelled error, and its callback
    // returns on that before it uses the pointer to this object.
    ~Connection() {
        g_cancellable_cancel(cancellable.get());
        g_io_stream_close(G_IO_STREAM(socket.get()), nullptr, nullptr);
    }

    void readMore() {
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(socket.get())), chunk.data(), chunk.size(),
                                  G_PRIORITY_DEFAULT, cancellable.get(), &Connection::readDone, this);
    }

    static void readDone(GObject* stream, GAsyncResult* result, gpointer data) {
        g_autoptr(GError) error = nullptr;
        gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
        // Must come before data is used: the destructor cancels, so the pointer may dangle here.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the connection is gone
        auto* connection = static_cast<Connection*>(data);
        if (count <= 0) {
            connection->listener.forget(connection);
            return;
        }
        connection->received(std::string_view(connection->chunk.data(), static_cast<std::size_t>(count)));
    }

    void received(std::string_view bytes) {
        unread.append(bytes);
        std::size_t end;
        // A chunk may hold several requests and part of another: of two whole lines and a half,
        // two are handled and the half waits for more bytes. A refusal stops the loop, so the
        // requests behind it are dropped.
        while (!closing && (end = unread.find('\n')) != std::string::npos) {
            std::string line = unread.substr(0, end);
            unread.erase(0, end + 1);
            handle(line);
        }
        // Bounds what a peer can pile up without ever sending a newline.
        if (!closing && unread.size() > kMostRemoteRequestBytes) {
            refuse("the request is longer than " + std::to_string(kMostRemoteRequestBytes) + " bytes");
        }
        if (!closing) readMore();
    }

    void handle(const std::string& line) {
        std::string refusal;
        std::optional<RemoteRequest> request = readRemoteRequest(line, refusal);
        if (!request) {
            refuse(refusal);
            return;
        }
        switch (request->kind) {
            case RemoteRequest::Kind::post:
                if (tooManyPosts()) {
                    refuse("more than " + std::to_string(kMostPostsPerSecond) + " posts in one second");
                    return;
                }
                listener.post(*this, *request);
                return;
            case RemoteRequest::Kind::withdraw:
                listener.withdraw(*this, *request);
                return;
            case RemoteRequest::Kind::subscribeOutcome:
                subscribe(request->identifier);
                return;
        }
    }

    bool tooManyPosts() {
        auto now = std::chrono::steady_clock::now();
        while (!posts.empty() && now - posts.front() >= kRateWindow) posts.pop_front();
        posts.push_back(now);
        // The present post is already counted, so 20 within a second pass and the 21st is refused.
        // A post exactly one second old has left the window.
        return posts.size() > kMostPostsPerSecond;
    }

    void subscribe(std::int64_t identifier) {
        // Subscribing before the post is acknowledged is refused as well, because the identifier
        // is not recorded until then.
        if (!posted.contains(identifier)) {
            refuse("notification " + std::to_string(identifier) + " was not posted on this connection");
            return;
        }
        // The outcome may precede the subscription; the stored line then answers at once, and
        // again if asked twice.
        if (auto outcome = ended.find(identifier); outcome != ended.end()) {
            send(outcome->second);
            return;
        }
        subscribed.insert(identifier);
    }

    void outcome(std::int64_t identifier, std::string line) {
        if (!posted.contains(identifier) || ended.contains(identifier)) return;
        // Sends a copy, since the line itself is moved into ended just below.
        if (subscribed.erase(identifier) > 0) {
            send(line);
        }
        ended.emplace(identifier, std::move(line));
    }

    /// One log entry on the desktop, the reason to the remote machine, and the connection ends.
    void refuse(const std::string& reason) {
        logWarning("Refused a request from another machine on %s: %s; its connection is closed",
                   {listener.m_path, reason});
        // Lines already queued go out first; written() ends the connection once the queue is
        // empty.
        send(remoteError(reason));
        closing = true;
    }

    void send(std::string line) {
        outgoing.push_back(std::move(line));
        // A longer queue means that a write is under way, and written() starts the next one, so
        // lines never interleave.
        if (outgoing.size() == 1) writeNext();
    }

    void writeNext() {
        // The write reads from this buffer until it completes. Appending to a deque leaves
        // references to its elements valid, so more lines can queue meanwhile, but the front must
        // not be popped before written().
        const std::string& line = outgoing.front();
        g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(socket.get())), line.data(),
                                        line.size(), G_PRIORITY_DEFAULT, cancellable.get(), &Connection::written,
                                        this);
    }

    static void written(GObject* stream, GAsyncResult* result, gpointer data) {
        g_autoptr(GError) error = nullptr;
        bool done = g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* connection = static_cast<Connection*>(data);
        connection->outgoing.pop_front();
        if (!done || (connection->outgoing.empty() && connection->closing)) {
            connection->listener.forget(connection);
            return;
        }
        if (!connection->outgoing.empty()) connection->writeNext();
    }
};

std::string RemoteListener::socketPath() {
    return std::string(g_get_user_runtime_dir()) + "/wrenly-notifier/remote.sock";
}

RemoteListener::RemoteListener(Listening, RemotePosts& posts, std::string path)
    : m_posts(posts), m_path(std::move(path)), m_service(g_socket_service_new()) {}

RemoteListener::~RemoteListener() {
    // The idle callback holds a pointer to this listener and must not outlive it.
    if (m_dropSource != 0) g_source_remove(m_dropSource);
    g_socket_service_stop(m_service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    m_connections.clear();
    g_unlink(m_path.c_str());
}

std::unique_ptr<RemoteListener> RemoteListener::listen(RemotePosts& posts, std::string& error) {
    std::string path = socketPath();
    g_autofree char* directory = g_path_get_dirname(path.c_str());
    if (g_mkdir_with_parents(directory, 0700) != 0) {
        error = std::string("Cannot make the directory of the remote socket ") + directory + ": " + g_strerror(errno);
        return nullptr;
    }
    // Only the user may reach the socket: whoever can connect can post to this desktop.
    struct stat status{};
    // An existing directory keeps its old mode through g_mkdir_with_parents, hence the chmod; one
    // that another user owns is turned down.
    if (stat(directory, &status) != 0 || status.st_uid != getuid() || chmod(directory, 0700) != 0) {
        error = std::string("Cannot listen for other machines: ") + directory +
                " is not a directory of this user's own (remove it, and the agent makes it anew)";
        return nullptr;
    }
    // The agent owns the bus name, so a socket there is an earlier agent's.
    g_unlink(path.c_str());
    auto listener = std::make_unique<RemoteListener>(Listening{}, posts, path);
    g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path.c_str());
    g_autoptr(GError) failure = nullptr;
    // The socket file is created during the bind, so the mask has to be in place by then: 0777
    // without 0177 leaves 0600. The mask belongs to the whole process, so it is restored right
    // after.
    mode_t mask = umask(0177);
    bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(listener->m_service.get()), address,
                                                   G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr,
                                                   &failure);
    umask(mask);
    if (!listening) {
        error = "Cannot listen for other machines on " + path + ": " + failure->message;
        return nullptr;
    }
    chmod(path.c_str(), 0600);
    g_signal_connect(listener->m_service.get(), "incoming", G_CALLBACK(connectionArrived), listener.get());
    g_socket_service_start(listener->m_service.get());
    return listener;
}

gboolean RemoteListener::connectionArrived(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
    auto* listener = static_cast<RemoteListener*>(data);
    auto connection = std::make_shared<Connection>(*listener, socket);
    // Stored before any request is read, because held() and forget() find a connection only in
    // this list.
    listener->m_connections.push_back(connection);
    connection->readMore();
    return TRUE;
}

void RemoteListener::forget(Connection* connection) {
    // Later, from the main loop: the connection may be inside one of its own calls.
    auto found = std::find_if(m_connections.begin(), m_connections.end(),
                              [&](const auto& held) { return held.get() == connection; });
    // A read and a write can both fail on one connection; the second call finds nothing to do.
    if (found == m_connections.end()) return;
    m_closed.push_back(std::move(*found));
    m_connections.erase(found);
    if (m_dropSource == 0) m_dropSource = g_idle_add(dropClosed, this);
}

gboolean RemoteListener::dropClosed(gpointer data) {
    auto* listener = static_cast<RemoteListener*>(data);
    // Returning G_SOURCE_REMOVE ends the source, so its id must be cleared, or the destructor
    // would try to remove a stale one.
    listener->m_dropSource = 0;
    listener->m_closed.clear();
    return G_SOURCE_REMOVE;
}

std::weak_ptr<RemoteListener::Connection> RemoteListener::held(Connection& connection) {
    for (const auto& each : m_connections) {
        if (each.get() == &connection) return each;
    }
    return {};
}

void RemoteListener::withdraw(Connection& connection, const RemoteRequest& request) {
    // The withdrawal goes ahead even if the asker has gone by the time it is answered; only the
    // answer is dropped.
    m_posts.withdraw(request.host, request, [asker = held(connection)](const std::string& error) {
        if (std::shared_ptr<Connection> connection = asker.lock()) {
            connection->send(error.empty() ? remoteAcknowledgement(std::nullopt) : remoteError(error));
        }
    });
}

void RemoteListener::post(Connection& connection, const RemoteRequest& request) {
    std::weak_ptr<Connection> poster = held(connection);
    m_posts.post(request.host, request, [this, poster](const RemotePosts::PostResult& result) {
        std::shared_ptr<Connection> connection = poster.lock();
        // The listener owns its connections, so one that can still be locked also means that this
        // is alive for the use of m_posts below.
        if (!connection) return;
        if (!result.identifier) {
            connection->send(remoteError(result.error));
            return;
        }
        std::int64_t identifier = *result.identifier;
        // Recorded before the waiter is registered, as outcome() ignores identifiers that are not
        // in posted.
        connection->posted.insert(identifier);
        m_posts.awaitOutcome(identifier, [poster, identifier](const std::string& line) {
            if (std::shared_ptr<Connection> waiting = poster.lock()) waiting->outcome(identifier, line);
        });
        connection->send(remoteAcknowledgement(identifier));
    });
}

}  // namespace wrenly

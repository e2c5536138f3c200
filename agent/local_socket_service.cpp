/*
 * Accepts local stream connections and turns the framed messages on them into present and withdraw
 * calls on the same Handler that the bus service uses. The event loop drives it: one source takes
 * new connections, and one source for each connection appends bytes to a buffer, from which whole
 * frames are decoded and checked. Only a present is answered, possibly long after its frame
 * arrived. Replies therefore hold a weak pointer to the connection and are dropped once it has
 * closed. The callbacks hold plain pointers to the service, so its destructor must remove their
 * sources.
 */
#include "agent/local_socket_service.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "desktop-loader/agent_socket_path.hpp"
#include "desktop-loader/agent_socket_protocol.hpp"
#include "system/log.hpp"

namespace wrenly {

// Owned by m_connections, with a second owner only while bytesArrived runs. Everything that may
// outlive it, such as a pending answer, holds a weak pointer, whose expiry tells that the
// connection is closed.
struct LocalSocketService::Connection {
    explicit Connection(int descriptor) : socket(descriptor) {}
    FileDescriptor socket;
    std::string received;  // bytes of a frame not yet whole
    // The GLib source that watches the socket. It is set before the connection enters the map and
    // reset to 0 just before it leaves, so the destructor finds only live sources there.
    unsigned source = 0;
};

namespace {

constexpr int kBacklog = 16;

// There is no default label, so a compiler that warns of unhandled enumerators points here when a
// new failure is added. Until it has a case, it is reported as a plain failure.
SocketRefusal refusalFor(PresentFailure failure) {
    switch (failure) {
        case PresentFailure::otherCentre:
            return SocketRefusal::otherCentre;
        case PresentFailure::notInCentre:
            return SocketRefusal::notInCentre;
        case PresentFailure::noNotificationServer:
            return SocketRefusal::noNotificationServer;
        case PresentFailure::ending:
            return SocketRefusal::ending;
        case PresentFailure::failed:
            break;
    }
    return SocketRefusal::failed;
}

// Answers are a few bytes on a socket whose caller waits for them: a socket that cannot take them
// at once has a caller that no longer reads.
bool sendWhole(int socket, const std::string& frame) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the agent, and MSG_DONTWAIT keeps a slow reader from stalling the event loop. A partial
    // send counts as failure.
    return ::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(frame.size());
}

void answer(const std::weak_ptr<void>& connection, int socket, const SocketMessage& message) {
    // The number alone can't identify the caller, since the system reuses it. If connection 12
    // closes and the next caller is also given 12, a late answer to the first finds its weak
    // pointer expired and doesn't reach the second.
    if (connection.expired()) return;
    sendWhole(socket, socketFrame(message));
}

// Answers a present exactly once: with the handler's result, or with a failure when the handler
// drops its reply, as the bus's side does.
class PendingAnswer {
public:
    PendingAnswer(std::weak_ptr<void> connection, int socket) : m_connection(std::move(connection)), m_socket(socket) {}
    ~PendingAnswer() {
        // No server id in the result makes send() take its refusal branch.
        if (!m_answered) send({std::nullopt, PresentFailure::failed, "the notification agent dropped the request"});
    }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    void send(const PresentResult& result) {
        // Set whether or not the bytes get through, so the destructor doesn't follow a failed send
        // with a second answer.
        m_answered = true;
        SocketMessage reply;
        if (result.serverIdentifier) {
            reply.kind = SocketMessageKind::shown;
            reply.serverIdentifier = *result.serverIdentifier;
        } else {
            // The kind is left as SocketMessage initialises it; only a shown notification sets
            // another.
            reply.refusal = refusalFor(result.failure);
            reply.text = result.error;
        }
        answer(m_connection, m_socket, reply);
    }

private:
    std::weak_ptr<void> m_connection;
    int m_socket;
    bool m_answered = false;
};

bool privateDirectory(const std::string& directory, std::string& error) {
    // An existing entry is no error yet, because the checks below judge whatever stands there.
    // Only the last component is made, so the parent must exist.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    // lstat doesn't follow a symbolic link, so a link in the directory's place is refused even
    // when it leads to a private directory.
    if (lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = directory + " is no directory";
        return false;
    }
    // The mask 077 picks the rights of group and others: 0755 leaves 055 and is refused, 0700
    // leaves 0 and passes.
    if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
        error = directory + " is not private to this user (it must belong to user " + std::to_string(geteuid()) +
                " with mode 0700)";
        return false;
    }
    return true;
}

}  // namespace

LocalSocketService::LocalSocketService(int socket, std::string path, AgentService::Handler& handler,
                                       std::string centreDirectory)
    : m_socket(socket), m_path(std::move(path)), m_handler(handler), m_centreDirectory(std::move(centreDirectory)) {}

std::unique_ptr<LocalSocketService> LocalSocketService::listen(const std::string& path,
                                                               AgentService::Handler& handler,
                                                               std::string centreDirectory, std::string& error) {
    // Everything before the last slash: "/a/b/c.sock" gives "/a/b".
    std::string directory = path.substr(0, path.rfind('/'));
    if (!privateDirectory(directory, error)) return nullptr;
    // The constructor is private, which rules out make_unique. The service owns the socket from
    // the start, and a failed socket() shows up as a negative descriptor just below.
    std::unique_ptr<LocalSocketService> service(new LocalSocketService(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0), path, handler, std::move(centreDirectory)));
    const int socket = service->m_socket.get();
    if (socket < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The bus name is this agent's, so a socket there is a former agent's that ended without removing it.
    unlink(path.c_str());
    // The directory keeps others out while the socket still has the umask's rights.
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || ::listen(socket, kBacklog) != 0) {
        // The steps stop at the first that fails, so errno belongs to that one. The message is
        // built before unlink, which could overwrite errno.
        error = "cannot listen at " + path + ": " + std::strerror(errno);
        unlink(path.c_str());
        return nullptr;
    }
    // Remembers which file this agent made, so that stopListening can tell it from a later socket
    // at the same path.
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        service->m_device = status.st_dev;
        service->m_inode = status.st_ino;
    }
    // The service's address stays the same when the returned unique_ptr is moved, so the source
    // may keep it until stopListening removes the source.
    service->m_listenSource = g_unix_fd_add(socket, G_IO_IN, connectionWaiting, service.get());
    return service;
}

LocalSocketService::~LocalSocketService() {
    stopListening();
    // Without this, a source could fire with a pointer to the destroyed service. Replies still
    // held by the handler do no harm: their weak pointers expire with the map.
    for (auto& [socket, connection] : m_connections) {
        g_source_remove(connection->source);
    }
}

void LocalSocketService::stopListening() {
    // Makes a second call harmless, such as the destructor's after an explicit stop. It also
    // covers a service whose listen() failed, which has no source yet.
    if (m_listenSource == 0) return;
    g_source_remove(m_listenSource);
    m_listenSource = 0;
    struct stat status {};
    // A new agent may already have put its own socket at this path. If this one recorded inode 41
    // and the file there now has 57, the file is left alone.
    if (stat(m_path.c_str(), &status) == 0 && status.st_dev == m_device && status.st_ino == m_inode) {
        unlink(m_path.c_str());
    }
}

gboolean LocalSocketService::connectionWaiting(gint, GIOCondition, gpointer data) {
    // Takes one connection for each wake-up. The descriptor stays readable while others wait, so
    // the loop calls again for them.
    static_cast<LocalSocketService*>(data)->accept();
    return G_SOURCE_CONTINUE;
}

void LocalSocketService::accept() {
    int accepted = accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) return;  // gone before it was taken, or out of descriptors until one closes
    auto connection = std::make_shared<Connection>(accepted);
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, not the peer, and they date from the time it
    // connected. On refusal the only reference to the connection goes out of scope, and no source
    // has been added yet.
    if (getsockopt(accepted, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
        logWarning("Refused a connection to the local socket %s from process %s of user %s: only user %s may call.",
                   {m_path, std::to_string(peer.pid), std::to_string(peer.uid), std::to_string(geteuid())});
        return;
    }
    connection->source = g_unix_fd_add(accepted, G_IO_IN, bytesArrived, this);
    m_connections.emplace(accepted, std::move(connection));
}

gboolean LocalSocketService::bytesArrived(gint socket, GIOCondition, gpointer data) {
    auto* self = static_cast<LocalSocketService*>(data);
    auto found = self->m_connections.find(socket);
    if (found == self->m_connections.end()) return G_SOURCE_REMOVE;
    // This copy keeps the connection, and with it the descriptor, alive until after the erase. The
    // number therefore can't be given to a new connection while the old entry is still in the map.
    std::shared_ptr<Connection> connection = found->second;
    if (self->received(connection)) return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE makes GLib destroy the source, so it must not be removed by hand
    // as well.
    connection->source = 0;
    self->m_connections.erase(socket);
    return G_SOURCE_REMOVE;
}

bool LocalSocketService::received(const std::shared_ptr<Connection>& connection) {
    char bytes[4096];
    ssize_t count = recv(connection->socket.get(), bytes, sizeof bytes, MSG_DONTWAIT);
    // Nothing to read yet, or a signal that interrupted the read, leaves the connection open;
    // other errors close it.
    if (count < 0) return errno == EAGAIN || errno == EINTR;
    if (count == 0) return false;  // the caller is done
    connection->received.append(bytes, static_cast<std::size_t>(count));
    const int socket = connection->socket.get();
    SocketMessage request;
    // One read may hold several frames or part of one. With two whole frames and half of a third,
    // the loop makes two calls and returns true, and the half waits in the buffer for the next
    // read. This relies on takeSocketMessage removing each whole frame from the buffer.
    for (;;) {
        SocketDecoding decoding = takeSocketMessage(connection->received, request);
        if (decoding == SocketDecoding::incomplete) return true;
        // A well-formed message of another kind, such as `shown`, is an answer and not a call, so
        // it closes the connection too. Presents from earlier frames that are still pending then
        // go unanswered.
        if (decoding == SocketDecoding::malformed || (request.kind != SocketMessageKind::present &&
                                                      request.kind != SocketMessageKind::withdraw)) {
            logWarning("Closed a connection to the local socket %s that sent what is no call of the centre.",
                       {m_path});
            return false;
        }
        const bool present = request.kind == SocketMessageKind::present;
        // Answered only while the connection is open: the weak pointer tells.
        std::weak_ptr<void> alive = connection;
        // A withdraw has no answer on this socket, so its refusal is silent. In both cases the
        // connection stays open, and the loop goes on with the next frame.
        auto refuse = [&](SocketRefusal refusal, const std::string& text) {
            if (!present) return;
            SocketMessage refused;
            refused.refusal = refusal;
            refused.text = text;
            answer(alive, socket, refused);
        };
        // Ids of another centre would name other notifications.
        if (request.centre != m_centreDirectory) {
            refuse(SocketRefusal::otherCentre, otherCentreMessage(m_centreDirectory, request.centre));
            continue;
        }
        if (std::size_t named = request.notifications.size(); named > kMostNotificationsPerCall) {
            std::string limit = std::to_string(kMostNotificationsPerCall);
            logWarning("Refused a call on the local socket %s that names %s notifications, more than the %s that "
                       "one call may name.",
                       {m_path, std::to_string(named), limit});
            refuse(SocketRefusal::failed, "one call may name at most " + limit + " notifications");
            continue;
        }
        std::vector<std::int64_t> identifiers;
        identifiers.reserve(request.notifications.size());
        for (const WithdrawnNotification& notification : request.notifications) {
            identifiers.push_back(notification.identifier);
        }
        if (!present) {
            // The handler's refusal is ignored, as the caller of a withdraw isn't waiting for a
            // result.
            m_handler.withdraw(identifiers, [](const std::string&) {});
            continue;
        }
        // Shared by all copies of the callback, so the handler may answer at once or later from
        // the event loop. If it drops them all unanswered, the destructor reports the failure.
        auto pending = std::make_shared<PendingAnswer>(alive, socket);
        m_handler.present(request.identifier, identifiers,
                          [pending](const PresentResult& result) { pending->send(result); });
    }
}

}  // namespace wrenly

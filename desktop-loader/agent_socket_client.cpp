/*
 * Talks to a running notification agent over a Unix socket, with framed messages that each carry
 * the centre directory. A client exists only once it is connected to an agent of the same user. A
 * present then sends one request and waits for its answer, gathering bytes in a buffer until a
 * whole message can be decoded, while withdrawals are sent without reading anything back.
 */
#include "desktop-loader/agent_socket_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "desktop-loader/agent_socket_path.hpp"

namespace wrenly {
namespace {

// As long as a Present on the bus may take: the agent answers once the notification server has.
constexpr std::chrono::milliseconds kPresentTimeout{10'000};

}  // namespace

// Null stands for every failure, from having no socket path to a peer of another user, and no
// reason is given.
std::unique_ptr<AgentSocketClient> AgentSocketClient::connect(const std::string& busAddress,
                                                              const std::string& centreDirectory) {
    std::optional<std::string> path = agentSocketPath(busAddress, centreDirectory);
    if (!path) return nullptr;
    std::unique_ptr<AgentSocketClient> client(
        new AgentSocketClient(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), centreDirectory));
    const int socket = client->m_socket.get();
    if (socket < 0) return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return nullptr;
    // The directory is the user's own; still, a delivery's texts go only to an agent of this user.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) return nullptr;
    return client;
}

bool AgentSocketClient::send(const std::string& frame) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // A write may take only part of the frame: if 3000 of 5000 bytes go, the next turn sends
        // the other 2000. MSG_NOSIGNAL turns a closed connection into an error instead of a
        // SIGPIPE that would end the program.
        ssize_t written = ::send(m_socket.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

// `none` means the connection gave no answer, and `error` is left alone; `failed` means an
// unreadable answer or a timeout, and fills it.
AgentSocketClient::Answer AgentSocketClient::present(std::int64_t identifier,
                                                     const std::vector<WithdrawnNotification>& replaced,
                                                     SocketMessage& answer, std::string& error) {
    SocketMessage request;
    request.kind = SocketMessageKind::present;
    request.centre = m_centreDirectory;
    request.identifier = identifier;
    request.notifications = replaced;
    if (!send(socketFrame(request))) return Answer::none;
    // Fixed once, so an answer trickling in cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + kPresentTimeout;
    for (;;) {
        // Decoding comes before polling, since the buffer may already hold a whole message.
        switch (takeSocketMessage(m_received, answer)) {
            case SocketDecoding::message:
                if (answer.kind == SocketMessageKind::shown || answer.kind == SocketMessageKind::refused) {
                    return Answer::answered;
                }
                [[fallthrough]];
            case SocketDecoding::malformed:
                error = "the notification agent failed: its answer on its local socket cannot be read";
                return Answer::failed;
            case SocketDecoding::incomplete:
                break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{m_socket.get(), POLLIN, 0};
        // Poll takes a negative timeout as endless, so a passed deadline counts as a timeout
        // without calling it. The cast rounds down: 0.4 ms left becomes 0.
        int ready = left.count() > 0 ? poll(&waiting, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            error = "the notification agent failed: Timeout was reached";
            return Answer::failed;
        }
        char bytes[4096];
        // A failed poll is treated like a failed read; a read of 0 bytes means the agent closed
        // the connection.
        ssize_t received = ready > 0 ? recv(m_socket.get(), bytes, sizeof bytes, 0) : -1;
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return Answer::none;
        m_received.append(bytes, static_cast<std::size_t>(received));
    }
}

// Splits the list into frames of at most kMostNotificationsPerCall; one more than that makes two.
// An empty list sends nothing and succeeds. On false, earlier frames may already have been sent.
bool AgentSocketClient::withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed) {
    for (std::size_t start = 0; start < removed.size(); start += kMostNotificationsPerCall) {
        SocketMessage request;
        request.kind = SocketMessageKind::withdraw;
        request.centre = m_centreDirectory;
        auto from = removed.begin() + static_cast<std::ptrdiff_t>(start);
        request.notifications.assign(
            from, from + static_cast<std::ptrdiff_t>(std::min(kMostNotificationsPerCall, removed.size() - start)));
        if (!send(socketFrame(request))) return false;
    }
    return true;
}

}  // namespace wrenly

/*
 * Delivers a stored notification to a desktop over a Unix socket and passes back the
 * acknowledgement and, when followed, the outcome. Requests and answers are JSON lines on one
 * connection, opened at first use and kept in m_socket. present sends the post and returns; the
 * GLib main loop then runs readable, which gathers bytes in m_unread and hands each complete line
 * to the handler in m_answered. That handler may install the next one, so the outcome is awaited
 * after the acknowledgement. withdrawGroup instead blocks on the same socket and buffer.
 * followNotification must come before the acknowledgement is handled, since the subscription is
 * sent there.
 */
#include "desktop-loader/remote_presenter.hpp"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "desktop-loader/remote_request.hpp"

namespace wrenly {
namespace {

// How long the desktop may take to acknowledge: it answers once it has shown the notification,
// which its own agent gives 8 s.
constexpr unsigned kAnswerSeconds = 10;
// Bounds m_unread, so that a peer which never sends a newline cannot make it grow without end.
constexpr std::size_t kMostAnswerBytes = 64 * 1024;

// The newline ends the request. JSON escapes line breaks inside strings, so none can occur earlier
// in the text.
std::string requestLine(nlohmann::json request) { return requestText(std::move(request)) + "\n"; }

}  // namespace

std::optional<std::string> remoteSocketPath() {
    const char* value = std::getenv("WRENLY_REMOTE_SOCKET");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return value;
}

bool presentsRemotely() {
    std::string ignored;
    // A mode that cannot be read gives an empty optional, which equals neither value below, so the
    // answer is then false.
    std::optional<PresenterMode> mode = presenterMode(ignored);
    return remoteSocketPath() && (mode == PresenterMode::automatic || mode == PresenterMode::remote);
}

RemotePresenter::RemotePresenter(std::string socketPath) : m_socketPath(std::move(socketPath)) {}

// Both sources hold a raw pointer to this object, so they must go before it does. An id of 0 means
// that GLib has already dropped the source.
RemotePresenter::~RemotePresenter() {
    if (m_watch != 0) g_source_remove(m_watch);
    if (m_silence != 0) g_source_remove(m_silence);
    if (m_socket >= 0) close(m_socket);
}

bool RemotePresenter::connectToDesktop(std::string& error) {
    // An open connection is reused without a probe: a peer that has gone shows only at the next
    // send or read.
    if (m_socket >= 0) return true;
    auto noDesktop = [&](const std::string& reason) {
        error = "no desktop answers on WRENLY_REMOTE_SOCKET (" + m_socketPath + "): " + reason;
        return false;
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL needs room too: with Linux's 108-byte sun_path, a path of 107 bytes fits
    // and one of 108 is refused.
    if (m_socketPath.size() >= sizeof(address.sun_path)) return noDesktop("the path is too long for a socket");
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return noDesktop(g_strerror(errno));
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved first, because close may overwrite errno.
        int failure = errno;
        close(descriptor);
        // A forward whose desktop side is gone accepts and then closes; a stale socket refuses.
        return noDesktop(failure == ECONNREFUSED ? "nothing listens there (a stale socket, or the forward is gone)"
                                                 : g_strerror(failure));
    }
    // Stored only once connected, so a failed attempt leaves -1 and a later call tries again.
    m_socket = descriptor;
    return true;
}

bool RemotePresenter::sendLine(const std::string& line, std::string& error) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        // send may take only part of the line: if 300 of 1000 bytes go out, the next round starts
        // at offset 300. MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE
        // that would end the process.
        ssize_t count = send(m_socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            error = "the connection to " + m_socketPath + " broke: " + g_strerror(errno);
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

void RemotePresenter::awaitAnswer(
    std::function<void(const std::optional<std::string>& line, const std::string& error)> answered) {
    // There is room for one handler at a time. When called from a handler that readable is
    // running, m_watch is still set, and the same watch serves the next answer.
    m_answered = std::move(answered);
    if (m_watch == 0) m_watch = g_unix_fd_add(m_socket, G_IO_IN, readable, this);
}

gboolean RemotePresenter::readable(gint, GIOCondition, gpointer data) {
    auto* presenter = static_cast<RemotePresenter*>(data);
    char chunk[4096];
    ssize_t count = recv(presenter->m_socket, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    bool closed = count <= 0;
    if (!closed) presenter->m_unread.append(chunk, static_cast<std::size_t>(count));
    std::size_t end;
    // One read can bring several lines. If the acknowledgement and the outcome arrive together,
    // the first round runs the acknowledgement's handler, which installs the outcome's, and the
    // second round serves that one. Without a handler the rest stays in m_unread.
    while (presenter->m_answered && (end = presenter->m_unread.find('\n')) != std::string::npos) {
        std::string line = presenter->m_unread.substr(0, end);
        presenter->m_unread.erase(0, end + 1);
        // The member is emptied before the call, so that the handler can set its successor without
        // destroying itself while it runs.
        std::exchange(presenter->m_answered, nullptr)(line, "");
    }
    if (presenter->m_unread.size() > kMostAnswerBytes) closed = true;
    if (closed && presenter->m_answered) {
        std::exchange(presenter->m_answered, nullptr)(std::nullopt, "the desktop closed the connection");
    }
    if (closed || !presenter->m_answered) {
        // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten: the destructor
        // must not remove it again, and the next awaitAnswer has to add a new watch.
        presenter->m_watch = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean RemotePresenter::silenceReached(gpointer data) {
    auto* presenter = static_cast<RemotePresenter*>(data);
    // Cleared before the handler runs, as present's handler would otherwise remove the very source
    // that is being dispatched.
    presenter->m_silence = 0;
    if (auto answered = std::exchange(presenter->m_answered, nullptr)) {
        answered(std::nullopt, "the desktop did not answer within " + std::to_string(kAnswerSeconds) + " s");
    }
    return G_SOURCE_REMOVE;
}

// Failures up to the send call reply before this method returns; later results reach it from the
// main loop.
void RemotePresenter::present(std::int64_t identifier, const std::vector<WithdrawnNotification>&,
                              std::function<void(const Presentation& presentation)> reply) {
    Presentation failure;
    const std::optional<Notification> stored = storedDelivery(identifier, failure);
    if (!stored) {
        reply(failure);
        return;
    }
    std::string error;
    if (!connectToDesktop(error) || !sendLine(requestLine(postRequest(*stored)), error)) {
        reply({Presentation::Outcome::noServer, error});
        return;
    }
    // The limit covers the acknowledgement only. The handler below cancels it, so the wait for an
    // outcome, which may depend on a person, has no deadline.
    m_silence = g_timeout_add_seconds(kAnswerSeconds, silenceReached, this);
    awaitAnswer([this, reply](const std::optional<std::string>& line, const std::string& silence) {
        if (m_silence != 0) g_source_remove(std::exchange(m_silence, 0));
        std::optional<nlohmann::json> answer = line ? readAnswer(*line) : std::nullopt;
        if (!line) {
            reply({Presentation::Outcome::noServer, "no answer from the desktop on " + m_socketPath + ": " + silence});
            return;
        }
        if (!answer) {
            reply({Presentation::Outcome::failed, "the desktop on " + m_socketPath + " answered with something else "
                                                  "than this tool's protocol"});
            return;
        }
        // An acknowledgement without an integer id counts as a refusal as well, since the id is
        // needed to subscribe to the outcome.
        if ((*answer)["answer"] != "ack" || !answer->contains("id") || !(*answer)["id"].is_number_integer()) {
            reply({Presentation::Outcome::failed, "the desktop refused it: " + refusalOf(*answer)});
            return;
        }
        // Followed from the acknowledgement on: the desktop keeps what happened to it meanwhile.
        if (m_ended) {
            std::string broken;
            nlohmann::json subscription = {{"request", "subscribe-outcome"}, {"id", (*answer)["id"]}};
            if (sendLine(requestLine(subscription), broken)) {
                awaitAnswer([this](const std::optional<std::string>& line, const std::string& error) {
                    outcomeArrived(line, error);
                });
            } else {
                // The notification is already acknowledged, so a failed subscription only makes
                // the outcome lost; the delivery is still reported as shown.
                outcomeArrived(std::nullopt, broken);
            }
        }
        reply({Presentation::Outcome::shown, ""});
    });
}

void RemotePresenter::outcomeArrived(const std::optional<std::string>& line, const std::string& error) {
    // Taking the callback out of the member ensures that one followed notification reports at most
    // one outcome.
    OutcomeReply ended = std::exchange(m_ended, nullptr);
    if (!ended) return;
    std::optional<nlohmann::json> answer = line ? readAnswer(*line) : std::nullopt;
    std::optional<NotificationOutcome> outcome = answer ? outcomeOf(*answer) : std::nullopt;
    if (outcome) {
        ended(*outcome);
    } else if (answer && (*answer)["answer"] == "error") {
        ended({NotificationOutcome::Kind::lost, "", "the desktop refused to follow it: " + refusalOf(*answer)});
    } else {
        ended({NotificationOutcome::Kind::lost, "",
               line ? "the desktop answered with something else than an outcome" : error});
    }
}

// Sends nothing; the connection it opens is kept for the delivery that follows.
bool RemotePresenter::serverAvailable(std::string& error) { return connectToDesktop(error); }

// One run delivers one notification: the outcome that comes is its own.
void RemotePresenter::followNotification(std::int64_t, const std::string&, OutcomeReply ended) {
    // Only stored here: the acknowledgement's handler in present checks it to decide whether to
    // subscribe.
    m_ended = std::move(ended);
}

// Takes the first line in m_unread as its own answer, so no other answer may be outstanding on the
// connection.
bool RemotePresenter::withdrawGroup(const std::optional<std::string>& group, std::string& error) {
    if (!connectToDesktop(error) || !sendLine(requestLine(withdrawRequest(group)), error)) return false;
    // A removal runs outside the main loop: it waits here, as long as a delivery would.
    pollfd readable{m_socket, POLLIN, 0};
    while (m_unread.find('\n') == std::string::npos) {
        int ready = poll(&readable, 1, static_cast<int>(kAnswerSeconds) * 1000);
        if (ready < 0 && errno == EINTR) continue;
        char chunk[4096];
        // A timeout leaves count at 0 just as a closed connection does; ready tells the two apart
        // in the message.
        ssize_t count = ready > 0 ? recv(m_socket, chunk, sizeof(chunk), 0) : 0;
        if (count <= 0 || m_unread.size() > kMostAnswerBytes) {
            error = ready == 0 ? "the desktop did not answer within " + std::to_string(kAnswerSeconds) + " s"
                               : "the desktop closed the connection";
            return false;
        }
        m_unread.append(chunk, static_cast<std::size_t>(count));
    }
    std::size_t end = m_unread.find('\n');
    std::optional<nlohmann::json> answer = readAnswer(m_unread.substr(0, end));
    // Removes the line with its newline and keeps what follows for the next reader.
    m_unread.erase(0, end + 1);
    if (answer && (*answer)["answer"] == "ack") return true;
    error = answer ? "the desktop refused: " + refusalOf(*answer) : "the desktop answered with something else";
    return false;
}

}  // namespace wrenly

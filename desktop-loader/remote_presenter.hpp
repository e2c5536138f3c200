#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop-loader/presenter.hpp"
#include "store/store_sqlite.hpp"

namespace wrenly {

/// The socket that WRENLY_REMOTE_SOCKET names, a forward of a desktop agent's remote socket; none
/// when the variable is unset or empty.
std::optional<std::string> remoteSocketPath();

/// Whether this run sends to a desktop on another machine: WRENLY_REMOTE_SOCKET is set and
/// WRENLY_PRESENTER is unset, auto or remote.
bool presentsRemotely();

/// Shows this machine's notifications on a desktop elsewhere, through the forwarded socket of that
/// desktop's agent: each delivery is sent there as data (remote_protocol on the agent's side), and
/// counts as shown once the agent acknowledges it. The desktop keeps its own copy under this
/// machine's name; this machine's centre keeps its own as always. One connection per run, opened
/// at the first delivery.
class RemotePresenter final : public NotificationPresenter {
public:
    explicit RemotePresenter(std::string socketPath);
    ~RemotePresenter() override;
    RemotePresenter(const RemotePresenter&) = delete;
    RemotePresenter& operator=(const RemotePresenter&) = delete;

    /// Reads the stored delivery and sends it. No answer (no socket, a stale one, a closed
    /// connection, 10 s of silence) is Outcome::noServer; a refusal by the desktop is failed.
    void present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                 std::function<void(const Presentation& presentation)> reply) override;
    /// Nothing of this machine's is on a screen here: the desktop replaces the group itself.
    bool withdraw(const std::vector<WithdrawnNotification>&, std::string&) override { return true; }
    void withdrawWithoutAnswer(const std::vector<WithdrawnNotification>&) override {}
    bool withdrawClicked(const WithdrawnNotification&, const std::optional<std::string>&, std::string&) override {
        return true;
    }
    /// Whether the desktop's agent can be reached.
    bool serverAvailable(std::string& error) override;
    void followNotification(std::int64_t identifier, const std::string& store, OutcomeReply ended) override;
    /// Takes this machine's notifications of the group (none: every one) off the desktop.
    bool withdrawGroup(const std::optional<std::string>& group, std::string& error) override;

private:
    bool connectToDesktop(std::string& error);
    bool sendLine(const std::string& line, std::string& error);
    /// Waits, in the main loop, for the next answer; `answered` hears the line, or none with the
    /// reason when nothing came.
    void awaitAnswer(std::function<void(const std::optional<std::string>& line, const std::string& error)> answered);
    /// Reads the answer in the main loop: once for the acknowledgement, then for the outcome.
    static gboolean readable(gint descriptor, GIOCondition condition, gpointer data);
    static gboolean silenceReached(gpointer data);
    void outcomeArrived(const std::optional<std::string>& line, const std::string& error);

    std::string m_socketPath;
    int m_socket = -1;
    std::string m_unread;
    guint m_watch = 0;
    guint m_silence = 0;
    std::function<void(const std::optional<std::string>& line, const std::string& error)> m_answered;
    OutcomeReply m_ended;  // of the notification followed, until its outcome arrives
};

}  // namespace wrenly

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/notification_server.hpp"

namespace wrenly::test {

/// Records the agent's calls to the notification server and plays the server's side: the test
/// answers each call when it chooses, in the order they came, and sends the server's signals.
class FakeNotificationServer final : public NotificationServer {
public:
    /// The server instance that answers, unless the test starts another one.
    static constexpr const char* kInstance = "bus-1 :1.7";

    struct NotifyCall {
        std::int64_t identifier = 0;  // the centre's id of the notification to show
        std::optional<ServerCopy> replacing;
        std::string message;        // the notification's message, as the agent read it
        Notification notification;  // all of it, as the agent read it
    };

    void setListener(Listener* listener) override { m_listener = listener; }

    void notify(const Notification& notification, const std::optional<ServerCopy>& replacing,
                NotifyReply reply) override {
        m_notifyCalls.push_back(
            {notification.identifier.value_or(0), replacing, notification.message.value_or(""), notification});
        m_pendingNotifies.push_back(std::move(reply));
    }

    void closeNotification(const ServerCopy& copy, CloseReply reply) override {
        m_closeCalls.push_back(copy);
        // Some server could answer before the call returns; GDBus never does, the agent must not care.
        if (m_answersCloseWithinTheCall) {
            reply("");
        } else {
            m_pendingCloses.push_back(std::move(reply));
        }
    }

    const std::vector<NotifyCall>& notifyCalls() const { return m_notifyCalls; }
    /// The server's ids of the copies that the agent asked to close, in order.
    std::vector<std::uint32_t> closeCalls() const {
        std::vector<std::uint32_t> identifiers;
        for (const ServerCopy& copy : m_closeCalls) identifiers.push_back(copy.identifier);
        return identifiers;
    }
    const std::vector<ServerCopy>& closedCopies() const { return m_closeCalls; }
    std::size_t pendingNotifies() const { return m_pendingNotifies.size(); }
    std::size_t pendingCloses() const { return m_pendingCloses.size(); }

    /// Whether the answers to Notify say that the server plays sounds itself.
    void setPlaysSound(bool playsSound) { m_playsSound = playsSound; }
    /// Whether the answers to Notify say that the server lacks the "actions" capability.
    void setLeavesButtonsOut(bool leavesOut) { m_leavesButtonsOut = leavesOut; }
    void setAnswersCloseWithinTheCall(bool atOnce) { m_answersCloseWithinTheCall = atOnce; }

    /// A copy as this server instance gives it.
    static ServerCopy copy(std::uint32_t serverIdentifier, const char* instance = kInstance) {
        return {serverIdentifier, instance};
    }

    /// Answers the oldest unanswered Notify: shown under that id.
    void answerNotify(std::uint32_t serverIdentifier) {
        takeFront(m_pendingNotifies)(
            {NotifyOutcome::Kind::shown, copy(serverIdentifier), m_playsSound, m_leavesButtonsOut, ""});
    }
    /// Answers the oldest unanswered Notify, which was to replace a copy, as GDBus does when the
    /// instance that showed the copy has left the bus.
    void answerReplacedCopyGone() {
        takeFront(m_pendingNotifies)({NotifyOutcome::Kind::replacedCopyGone, {}, false, false, "gone"});
    }
    void answerNoServer(const std::string& error) {
        takeFront(m_pendingNotifies)({NotifyOutcome::Kind::noServer, {}, false, false, error});
    }
    void refuseNotify(const std::string& error) {
        takeFront(m_pendingNotifies)({NotifyOutcome::Kind::failed, {}, false, false, error});
    }

    /// Answers the oldest unanswered CloseNotification; an empty error is success.
    void answerClose(const std::string& error = "") { takeFront(m_pendingCloses)(error); }

    void sendActivationToken(std::uint32_t serverIdentifier, const std::string& token) {
        m_listener->notificationActivationToken(serverIdentifier, token);
    }

    void invokeAction(std::uint32_t serverIdentifier, const std::string& actionKey = "default") {
        m_listener->notificationActionInvoked(serverIdentifier, actionKey);
    }

    void closeNotificationBySelf(std::uint32_t serverIdentifier, std::uint32_t reason) {
        m_listener->notificationClosed(serverIdentifier, reason);
    }

    void leaveBus() { m_listener->notificationServerVanished(); }

private:
    // A call that was never made fails the test instead of answering nothing.
    template <typename Reply>
    static Reply takeFront(std::deque<Reply>& pending) {
        if (pending.empty()) {
            ADD_FAILURE() << "the agent made no such call to answer";
            return [](auto&&...) {};
        }
        Reply reply = std::move(pending.front());
        pending.pop_front();
        return reply;
    }

    Listener* m_listener = nullptr;
    bool m_playsSound = false;
    bool m_leavesButtonsOut = false;
    bool m_answersCloseWithinTheCall = false;
    std::vector<NotifyCall> m_notifyCalls;
    std::vector<ServerCopy> m_closeCalls;
    std::deque<NotifyReply> m_pendingNotifies;
    std::deque<CloseReply> m_pendingCloses;
};

}  // namespace wrenly::test

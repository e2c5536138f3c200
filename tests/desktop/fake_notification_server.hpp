#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "desktop/notification_server.hpp"

namespace wrenly::test {

/// Records the agent's calls to the notification server and plays the server's side: the test
/// answers each call when it chooses, in the order they came, and sends the server's signals.
class FakeNotificationServer final : public NotificationServer {
public:
    struct NotifyCall {
        std::int64_t identifier = 0;  // the centre's id of the notification to show
        std::uint32_t replacesIdentifier = 0;
    };

    void setListener(Listener* listener) override { m_listener = listener; }

    void notify(const UserNotification& notification, std::uint32_t replacesIdentifier, NotifyReply reply) override {
        m_notifyCalls.push_back({notification.identifier.value_or(0), replacesIdentifier});
        m_pendingNotifies.push_back(std::move(reply));
    }

    void closeNotification(std::uint32_t serverIdentifier, CloseReply reply) override {
        m_closeCalls.push_back(serverIdentifier);
        m_pendingCloses.push_back(std::move(reply));
    }

    const std::vector<NotifyCall>& notifyCalls() const { return m_notifyCalls; }
    const std::vector<std::uint32_t>& closeCalls() const { return m_closeCalls; }
    std::size_t pendingNotifies() const { return m_pendingNotifies.size(); }
    std::size_t pendingCloses() const { return m_pendingCloses.size(); }

    /// Whether the answers to Notify say that the server plays sounds itself.
    void setPlaysSound(bool playsSound) { m_playsSound = playsSound; }

    /// Answers the oldest unanswered Notify: shown under that id.
    void answerNotify(std::uint32_t serverIdentifier) {
        takeFront(m_pendingNotifies)(Shown{serverIdentifier, m_playsSound}, "");
    }

    void refuseNotify(const std::string& error) { takeFront(m_pendingNotifies)(std::nullopt, error); }

    /// Answers the oldest unanswered CloseNotification; an empty error is success.
    void answerClose(const std::string& error = "") { takeFront(m_pendingCloses)(error); }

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
    std::vector<NotifyCall> m_notifyCalls;
    std::vector<std::uint32_t> m_closeCalls;
    std::deque<NotifyReply> m_pendingNotifies;
    std::deque<CloseReply> m_pendingCloses;
};

}  // namespace wrenly::test

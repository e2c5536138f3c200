#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "desktop/agent_service.hpp"
#include "desktop/click_launcher.hpp"
#include "desktop/notification_server.hpp"
#include "desktop/sound.hpp"
#include "store/notification_store.hpp"
#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// Shows the centre's notifications on the desktop's notification server and turns clicks there
/// into launches of the tool. It stays while something is shown (only its connection receives the
/// clicks) or a click runs, and asks to end after the idle time with nothing of either.
class NotificationAgent final : public AgentService::Handler, public NotificationServer::Listener {
public:
    /// Runs when the agent must end; the owner stops its event loop and exits with the status.
    using EndRequest = std::function<void(ExitStatus status)>;

    /// Everything given must outlive the agent. Timers run on the thread-default main context.
    NotificationAgent(NotificationStore& store, NotificationServer& server, NotificationSound& sound,
                      ClickLauncher& clicks, std::chrono::milliseconds idleTime, EndRequest endRequest);
    ~NotificationAgent() override;
    NotificationAgent(const NotificationAgent&) = delete;
    NotificationAgent& operator=(const NotificationAgent&) = delete;

    /// Shows again what an earlier agent showed, replacing the server's copy, so that its clicks
    /// now come here. Starts the idle time when there is nothing to show.
    void showStoredNotifications();

    /// The agent's own connection to the session bus closed: neither calls nor clicks can reach it.
    void busConnectionClosed();

    void present(std::int64_t identifier, AgentService::PresentReply reply) override;
    void withdraw(const std::vector<std::int64_t>& identifiers, AgentService::WithdrawReply reply) override;

    void notificationActionInvoked(std::uint32_t serverIdentifier, const std::string& actionKey) override;
    void notificationClosed(std::uint32_t serverIdentifier, std::uint32_t reason) override;
    void notificationServerVanished() override;

private:
    struct Shown {
        std::int64_t identifier = 0;  // in the centre
        bool clicked = false;
    };

    void show(const UserNotification& notification, AgentService::PresentReply reply);
    void remember(std::int64_t identifier, std::uint32_t serverIdentifier);
    void forget(std::uint32_t serverIdentifier);
    void launchToolForClick(std::int64_t identifier);
    void updateIdleTimer();
    static gboolean idleTimeReached(gpointer data);

    NotificationStore& m_store;
    NotificationServer& m_server;
    NotificationSound& m_sound;
    ClickLauncher& m_clicks;
    std::chrono::milliseconds m_idleTime;
    EndRequest m_endRequest;
    std::map<std::uint32_t, Shown> m_shown;  // by the server's id: what this agent shows now
    int m_busy = 0;                          // Notify calls and clicks not yet over
    GSourcePtr m_idleTimer;
};

}  // namespace wrenly

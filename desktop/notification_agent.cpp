#include "desktop/notification_agent.hpp"

#include <string>
#include <utility>

#include "system/log.hpp"

namespace wrenly {
namespace {

constexpr std::uint32_t kClosedByUser = 2;  // NotificationClosed reason: dismissed by the user

std::string text(std::int64_t number) { return std::to_string(number); }

GSource* newTimeoutSource(std::chrono::milliseconds interval) {
    using std::chrono::seconds;
    // In whole seconds GLib may wake up for it together with other timers.
    if (interval % seconds(1) == std::chrono::milliseconds(0)) {
        return g_timeout_source_new_seconds(static_cast<guint>(std::chrono::duration_cast<seconds>(interval).count()));
    }
    return g_timeout_source_new(static_cast<guint>(interval.count()));
}

}  // namespace

NotificationAgent::NotificationAgent(NotificationStore& store, NotificationServer& server, NotificationSound& sound,
                                     ClickLauncher& clicks, std::chrono::milliseconds idleTime, EndRequest endRequest)
    : m_store(store),
      m_server(server),
      m_sound(sound),
      m_clicks(clicks),
      m_idleTime(idleTime),
      m_endRequest(std::move(endRequest)) {
    m_server.setListener(this);
}

NotificationAgent::~NotificationAgent() { m_server.setListener(nullptr); }

void NotificationAgent::showStoredNotifications() {
    std::vector<UserNotification> shown;
    std::string error;
    if (!m_store.shownNotifications(shown, error)) {
        logEntry("Cannot read the notifications that were shown before: %@", {error});
    }
    for (const UserNotification& notification : shown) {
        show(notification, [](std::optional<std::uint32_t>, const std::string&) {});
    }
    updateIdleTimer();
}

void NotificationAgent::busConnectionClosed() {
    logEntry("The session bus closed the connection; the agent ends.");
    m_endRequest(ExitStatus::success);
}

void NotificationAgent::present(std::int64_t identifier, AgentService::PresentReply reply) {
    std::optional<UserNotification> notification;
    std::string error;
    if (!m_store.findNotification(identifier, notification, error)) {
        logEntry("Cannot read notification %@ from the centre: %@", {text(identifier), error});
        reply(std::nullopt, error);
        return;
    }
    // Removed again before it could be shown (a later delivery replaced its group): there
    // is nothing to show, and nothing went wrong.
    if (!notification) {
        reply(0, "");
        return;
    }
    show(*notification, std::move(reply));
}

void NotificationAgent::withdraw(const std::vector<std::int64_t>& identifiers, AgentService::WithdrawReply reply) {
    auto remaining = std::make_shared<int>(0);
    auto done = std::make_shared<AgentService::WithdrawReply>(std::move(reply));
    for (std::int64_t identifier : identifiers) {
        for (const auto& [serverIdentifier, shown] : m_shown) {
            if (shown.identifier != identifier) continue;
            ++*remaining;
            std::uint32_t closing = serverIdentifier;
            m_server.closeNotification(closing, [this, identifier, closing, remaining, done](const std::string& error) {
                if (!error.empty()) {
                    logEntry("The notification server failed to take notification %@ off the screen: %@",
                             {text(identifier), error});
                }
                forget(closing);
                if (--*remaining == 0) (*done)();
            });
        }
    }
    if (*remaining == 0) (*done)();
}

void NotificationAgent::notificationActionInvoked(std::uint32_t serverIdentifier, const std::string&) {
    // Every action key is the click: the notification offers nothing else.
    auto shown = m_shown.find(serverIdentifier);
    if (shown == m_shown.end()) return;  // another program's notification, on a server that broadcasts
    // The tool removes it from the centre; the server's close that may follow is no dismissal.
    shown->second.clicked = true;
    launchToolForClick(shown->second.identifier);
}

void NotificationAgent::notificationClosed(std::uint32_t serverIdentifier, std::uint32_t reason) {
    auto shown = m_shown.find(serverIdentifier);
    if (shown == m_shown.end()) return;
    std::int64_t identifier = shown->second.identifier;
    bool dismissed = reason == kClosedByUser && !shown->second.clicked;
    forget(serverIdentifier);
    std::string error;
    bool recorded = dismissed ? m_store.removeNotification(identifier, error)
                              : m_store.setServerIdentifier(identifier, std::nullopt, error);
    if (!recorded) logEntry("Cannot record that notification %@ was closed: %@", {text(identifier), error});
}

void NotificationAgent::notificationServerVanished() {
    if (m_shown.empty()) return;
    logEntry("The notification server left the session bus; %@ notifications are no longer shown.",
             {text(static_cast<std::int64_t>(m_shown.size()))});
    std::map<std::uint32_t, Shown> gone = std::move(m_shown);
    m_shown.clear();
    for (const auto& [serverIdentifier, shown] : gone) {
        std::string error;
        if (!m_store.setServerIdentifier(shown.identifier, std::nullopt, error)) {
            logEntry("Cannot record that notification %@ was closed: %@", {text(shown.identifier), error});
        }
    }
    updateIdleTimer();
}

void NotificationAgent::show(const UserNotification& notification, AgentService::PresentReply reply) {
    std::int64_t identifier = notification.identifier.value_or(0);
    ++m_busy;
    updateIdleTimer();
    m_server.notify(
        notification, notification.serverIdentifier.value_or(0),
        [this, identifier, sound = notification.soundName, reply = std::move(reply)](
            std::optional<NotificationServer::Shown> shown, const std::string& error) {
            --m_busy;
            if (!shown) {
                logEntry("The notification server failed to show notification %@: %@", {text(identifier), error});
                std::string ignored;
                m_store.setServerIdentifier(identifier, std::nullopt, ignored);
                reply(std::nullopt, error);
                updateIdleTimer();
                return;
            }
            remember(identifier, shown->serverIdentifier);
            reply(shown->serverIdentifier, "");
            if (sound && !shown->serverPlaysSound) {
                std::string soundError;
                if (!m_sound.play(*sound, soundError)) {
                    logEntry("Cannot play the sound of notification %@: %@", {text(identifier), soundError});
                }
            }
            updateIdleTimer();
        });
}

void NotificationAgent::remember(std::int64_t identifier, std::uint32_t serverIdentifier) {
    std::erase_if(m_shown, [&](const auto& entry) { return entry.second.identifier == identifier; });
    m_shown[serverIdentifier] = Shown{identifier, false};
    std::optional<UserNotification> stored;
    std::string error;
    if (!m_store.setServerIdentifier(identifier, serverIdentifier, error) ||
        !m_store.findNotification(identifier, stored, error)) {
        logEntry("Cannot record that notification %@ is shown: %@", {text(identifier), error});
        return;
    }
    // Removed while the server was showing it: whoever removed it did not know it was shown.
    if (!stored) {
        m_server.closeNotification(serverIdentifier,
                                   [this, serverIdentifier](const std::string&) { forget(serverIdentifier); });
    }
}

void NotificationAgent::forget(std::uint32_t serverIdentifier) {
    m_shown.erase(serverIdentifier);
    updateIdleTimer();
}

void NotificationAgent::launchToolForClick(std::int64_t identifier) {
    std::string error;
    bool started = m_clicks.launchToolForClick(
        identifier,
        [this] {
            --m_busy;
            updateIdleTimer();
        },
        error);
    if (!started) {
        logEntry("Cannot handle the click on notification %@: %@", {text(identifier), error});
        return;
    }
    ++m_busy;
    updateIdleTimer();
}

void NotificationAgent::updateIdleTimer() {
    bool idle = m_shown.empty() && m_busy == 0;
    if (idle && !m_idleTimer) {
        m_idleTimer.reset(newTimeoutSource(m_idleTime));
        g_source_set_callback(m_idleTimer.get(), idleTimeReached, this, nullptr);
        g_source_attach(m_idleTimer.get(), g_main_context_get_thread_default());
    } else if (!idle && m_idleTimer) {
        m_idleTimer.reset();
    }
}

gboolean NotificationAgent::idleTimeReached(gpointer data) {
    auto* agent = static_cast<NotificationAgent*>(data);
    agent->m_idleTimer.reset();
    logEntry("Nothing was shown for %@ minutes; the agent ends.",
             {text(std::chrono::duration_cast<std::chrono::minutes>(agent->m_idleTime).count())});
    agent->m_endRequest(ExitStatus::success);
    return G_SOURCE_REMOVE;
}

}  // namespace wrenly

#include "wrenly-centre/serve_command.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>

#include "store/centre_directory.hpp"
#include "system/click_launch.hpp"
#include "desktop/agent_service.hpp"
#include "desktop/notification_server_gdbus.hpp"
#include "desktop/session_bus.hpp"
#include "system/exit_status.hpp"
#include "system/log.hpp"
#include "desktop/sound_canberra.hpp"
#include "store/store_sqlite.hpp"

namespace wrenly {
namespace {

// The agent stays while something is shown (its connection must receive the clicks) and ends
// after this long with nothing shown.
constexpr guint kIdleSeconds = 10 * 60;

constexpr std::uint32_t kClosedByUser = 2;  // NotificationClosed reason: dismissed by the user

std::string text(std::int64_t number) { return std::to_string(number); }

class NotificationAgent final : public CentreService::Handler, public FreedesktopNotifications::Listener {
public:
    NotificationAgent(GDBusConnection* connection, std::unique_ptr<SqliteNotificationStore> store, GMainLoop* loop)
        : m_store(std::move(store)), m_loop(loop), m_server(connection, *this) {}

    ~NotificationAgent() override {
        if (m_idleTimer != 0) g_source_remove(m_idleTimer);
    }

    /// Shows again what an earlier agent showed, replacing the server's copy, so that its clicks
    /// now come here.
    void showStoredNotifications() {
        std::vector<UserNotification> shown;
        std::string error;
        if (!m_store->shownNotifications(shown, error)) {
            logEntry("Cannot read the notifications that were shown before: %@", {error});
        }
        for (const UserNotification& notification : shown) {
            show(notification, [](std::optional<std::uint32_t>, const std::string&) {});
        }
        updateIdleTimer();
    }

    void present(std::int64_t identifier, CentreService::PresentReply reply) override {
        std::optional<UserNotification> notification;
        std::string error;
        if (!m_store->findNotification(identifier, notification, error)) {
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

    void withdraw(const std::vector<std::int64_t>& identifiers, CentreService::WithdrawReply reply) override {
        auto remaining = std::make_shared<int>(0);
        auto done = std::make_shared<CentreService::WithdrawReply>(std::move(reply));
        for (std::int64_t identifier : identifiers) {
            for (const auto& [serverIdentifier, shown] : m_shown) {
                if (shown.identifier != identifier) continue;
                ++*remaining;
                std::uint32_t closing = serverIdentifier;
                m_server.closeNotification(
                    closing, [this, identifier, closing, remaining, done](const std::string& error) {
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

    void notificationActionInvoked(std::uint32_t serverIdentifier, const std::string&) override {
        // Every action key is the click: the notification offers nothing else.
        auto shown = m_shown.find(serverIdentifier);
        if (shown == m_shown.end()) return;  // another program's notification, on a server that broadcasts
        // The tool removes it from the centre; the server's close that may follow is no dismissal.
        shown->second.clicked = true;
        launchToolForClick(shown->second.identifier);
    }

    void notificationClosed(std::uint32_t serverIdentifier, std::uint32_t reason) override {
        auto shown = m_shown.find(serverIdentifier);
        if (shown == m_shown.end()) return;
        std::int64_t identifier = shown->second.identifier;
        bool dismissed = reason == kClosedByUser && !shown->second.clicked;
        forget(serverIdentifier);
        std::string error;
        bool recorded = dismissed ? m_store->removeNotification(identifier, error)
                                  : m_store->setServerIdentifier(identifier, std::nullopt, error);
        if (!recorded) logEntry("Cannot record that notification %@ was closed: %@", {text(identifier), error});
    }

    void notificationServerVanished() override {
        if (m_shown.empty()) return;
        logEntry("The notification server left the session bus; %@ notifications are no longer shown.",
                 {text(static_cast<std::int64_t>(m_shown.size()))});
        std::map<std::uint32_t, Shown> gone = std::move(m_shown);
        m_shown.clear();
        for (const auto& [serverIdentifier, shown] : gone) {
            std::string error;
            if (!m_store->setServerIdentifier(shown.identifier, std::nullopt, error)) {
                logEntry("Cannot record that notification %@ was closed: %@", {text(shown.identifier), error});
            }
        }
        updateIdleTimer();
    }

private:
    struct Shown {
        std::int64_t identifier = 0;  // in the centre
        bool clicked = false;
    };

    struct ClickLaunch {
        NotificationAgent* agent;
        std::int64_t identifier;
        GObjectPtr<GSubprocess> process;
    };

    void show(const UserNotification& notification, CentreService::PresentReply reply) {
        std::int64_t identifier = notification.identifier.value_or(0);
        ++m_busy;
        updateIdleTimer();
        m_server.notify(
            notification, notification.serverIdentifier.value_or(0),
            [this, identifier, sound = notification.soundName, reply = std::move(reply)](
                std::optional<FreedesktopNotifications::Shown> shown, const std::string& error) {
                --m_busy;
                if (!shown) {
                    logEntry("The notification server failed to show notification %@: %@", {text(identifier), error});
                    std::string ignored;
                    m_store->setServerIdentifier(identifier, std::nullopt, ignored);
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

    void remember(std::int64_t identifier, std::uint32_t serverIdentifier) {
        std::erase_if(m_shown, [&](const auto& entry) { return entry.second.identifier == identifier; });
        m_shown[serverIdentifier] = Shown{identifier, false};
        std::optional<UserNotification> stored;
        std::string error;
        if (!m_store->setServerIdentifier(identifier, serverIdentifier, error) ||
            !m_store->findNotification(identifier, stored, error)) {
            logEntry("Cannot record that notification %@ is shown: %@", {text(identifier), error});
            return;
        }
        // Removed while the server was showing it: whoever removed it did not know it was shown.
        if (!stored) {
            m_server.closeNotification(serverIdentifier,
                                       [this, serverIdentifier](const std::string&) { forget(serverIdentifier); });
        }
    }

    void forget(std::uint32_t serverIdentifier) {
        m_shown.erase(serverIdentifier);
        updateIdleTimer();
    }

    void launchToolForClick(std::int64_t identifier) {
        std::string error;
        GObjectPtr<GSubprocess> process = startToolForClick(identifier, ClickOutput::captured, error);
        if (!process) {
            logEntry("Cannot handle the click on notification %@: %@", {text(identifier), error});
            return;
        }
        ++m_busy;
        updateIdleTimer();
        GSubprocess* started = process.get();
        // Reads the tool's output to its end and reaps it, without holding up the event loop.
        g_subprocess_communicate_async(started, nullptr, nullptr, clickEnded,
                                       new ClickLaunch{this, identifier, std::move(process)});
    }

    static void clickEnded(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ClickLaunch> launch(static_cast<ClickLaunch*>(data));
        NotificationAgent& agent = *launch->agent;
        --agent.m_busy;
        GBytes* rawOutput = nullptr;
        GErrorPtr failure;
        bool read = g_subprocess_communicate_finish(launch->process.get(), result, &rawOutput, nullptr,
                                                    GErrorSlot(failure)) != FALSE;
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)> output(rawOutput, g_bytes_unref);
        std::string identifier = text(launch->identifier);
        if (!read) {
            logEntry("Cannot read the output of the click on notification %@: %@", {identifier, failure->message});
        } else if (output && g_bytes_get_size(output.get()) > 0) {
            gsize size = 0;
            const auto* bytes = static_cast<const gchar*>(g_bytes_get_data(output.get(), &size));
            GCharPtr valid(g_utf8_make_valid(bytes, static_cast<gssize>(size)));
            std::string_view remaining = valid.get();
            while (!remaining.empty()) {
                size_t end = remaining.find('\n');
                logEntry("Click on notification %@: %@", {identifier, remaining.substr(0, end)});
                remaining.remove_prefix(end == std::string_view::npos ? remaining.size() : end + 1);
            }
        }
        if (read) {
            logEntry("The click on notification %@ ended with status %@.",
                     {identifier, text(exitStatusOf(launch->process.get()))});
        }
        agent.updateIdleTimer();
    }

    void updateIdleTimer() {
        bool idle = m_shown.empty() && m_busy == 0;
        if (idle && m_idleTimer == 0) {
            m_idleTimer = g_timeout_add_seconds(kIdleSeconds, idleTimeReached, this);
        } else if (!idle && m_idleTimer != 0) {
            g_source_remove(m_idleTimer);
            m_idleTimer = 0;
        }
    }

    static gboolean idleTimeReached(gpointer data) {
        auto* agent = static_cast<NotificationAgent*>(data);
        agent->m_idleTimer = 0;
        logEntry("Nothing was shown for %@ minutes; the agent ends.", {text(kIdleSeconds / 60)});
        g_main_loop_quit(agent->m_loop);
        return G_SOURCE_REMOVE;
    }

    std::unique_ptr<SqliteNotificationStore> m_store;
    GMainLoop* m_loop;
    FreedesktopNotifications m_server;
    CanberraSound m_sound;
    std::map<std::uint32_t, Shown> m_shown;  // by the server's id: what this agent shows now
    int m_busy = 0;                          // Notify calls and clicks not yet over
    guint m_idleTimer = 0;
};

gboolean stopLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

void connectionClosed(GDBusConnection*, gboolean, GError*, gpointer loop) {
    logEntry("The session bus closed the connection; the agent ends.");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int runServeCommand() {
    std::string error;
    GObjectPtr<GDBusConnection> connection = connectSessionBus(error);
    if (!connection) {
        logEntry("Cannot start the agent: %@", {error});
        return static_cast<int>(ExitStatus::failure);
    }
    if (!prepareCentreDirectory(error)) {
        logEntry("Cannot start the agent: %@", {error});
        return static_cast<int>(ExitStatus::failure);
    }
    std::unique_ptr<SqliteNotificationStore> store = SqliteNotificationStore::open(centreStorePath(), error);
    if (!store) {
        logEntry("Cannot start the agent: %@", {error});
        return static_cast<int>(ExitStatus::failure);
    }

    GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    NotificationAgent agent(connection.get(), std::move(store), loop.get());
    std::unique_ptr<CentreService> service =
        CentreService::publish(connection.get(), agent, canonicalCentreDirectory(), error);
    if (!service) {
        logEntry("Cannot start the agent: %@", {error});
        return static_cast<int>(ExitStatus::failure);
    }
    agent.showStoredNotifications();

    g_signal_connect(connection.get(), "closed", G_CALLBACK(connectionClosed), loop.get());
    guint terminate = g_unix_signal_add(SIGTERM, stopLoop, loop.get());
    guint interrupt = g_unix_signal_add(SIGINT, stopLoop, loop.get());
    g_main_loop_run(loop.get());
    g_source_remove(terminate);
    g_source_remove(interrupt);
    g_signal_handlers_disconnect_by_data(connection.get(), loop.get());
    // Leaves the stored server ids in place: the next agent shows those notifications again.
    return static_cast<int>(ExitStatus::success);
}

}  // namespace wrenly

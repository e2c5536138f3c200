#include "wrenly-centre-session/serve_command.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "agent/agent_service.hpp"
#include "agent/broker_subscription.hpp"
#include "agent/click_launcher_subprocess.hpp"
#include "agent/local_socket_service.hpp"
#include "agent/notification_agent.hpp"
#include "agent/notification_server_gdbus.hpp"
#include "agent/remote_listener.hpp"
#include "agent/remote_posts.hpp"
#include "agent/sound_canberra.hpp"
#include "agent/store_file_monitor.hpp"
#include "broker/broker_configuration.hpp"
#include "bus/session_bus.hpp"
#include "desktop-loader/agent_socket_path.hpp"
#include "desktop-loader/session_bus_address.hpp"
#include "store/centre_directory.hpp"
#include "store/store_sqlite.hpp"
#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

// The agent stays while something is shown (its connection must receive the clicks) and ends
// after this long with nothing shown.
constexpr std::chrono::minutes kIdleTime{10};

// The first signal ends the agent in order (it gives up its name and answers what reached it);
// a second one ends it at once.
struct Stopping {
    NotificationAgent* agent;
    GMainLoop* loop;
    bool asked = false;
};

gboolean stopAgent(gpointer data) {
    auto* stopping = static_cast<Stopping*>(data);
    if (std::exchange(stopping->asked, true)) {
        g_main_loop_quit(stopping->loop);
    } else {
        stopping->agent->stop();
    }
    return G_SOURCE_CONTINUE;
}

void connectionClosed(GDBusConnection*, gboolean, GError*, gpointer agent) {
    static_cast<NotificationAgent*>(agent)->busConnectionClosed();
}

int cannotStart(const std::string& error) {
    logFailure("Cannot start the agent: %s", {error});
    return static_cast<int>(ExitStatus::failure);
}

}  // namespace

int runServeCommand() {
    std::string error;
    GObjectPtr<GDBusConnection> connection = connectSessionBus(error);
    if (!connection) return cannotStart(error);
    std::unique_ptr<SqliteNotificationStore> store = SqliteNotificationStore::openCentre(error);
    if (!store) return cannotStart(error);

    GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    ExitStatus status = ExitStatus::success;
    GdbusNotificationServer server(connection.get());
    CanberraSound sound;
    SubprocessClickLauncher clicks;
    std::unique_ptr<AgentService> service;
    std::unique_ptr<LocalSocketService> localSocket;
    NotificationAgent agent(
        *store, server, sound, clicks, kIdleTime,
        [&](std::function<void()> released) {
            // The next tool goes through the bus, which starts the next agent.
            if (localSocket) localSocket->stopListening();
            service->releaseName(std::move(released));
        },
        [&](ExitStatus ended) {
            status = ended;
            g_main_loop_quit(loop.get());
        });
    service = AgentService::publish(connection.get(), agent, canonicalCentreDirectory(), error);
    if (!service) return cannotStart(error);
    // Only once the bus name is this agent's: the socket is then no other agent's. Without it
    // the tool reaches the agent through the bus.
    std::optional<std::string> busAddress = sessionBusAddress(error);
    std::optional<std::string> socketPath =
        busAddress ? agentSocketPath(*busAddress, canonicalCentreDirectory()) : std::nullopt;
    if (socketPath) localSocket = LocalSocketService::listen(*socketPath, agent, canonicalCentreDirectory(), error);
    if (socketPath && !localSocket) logWarning("Cannot serve the local socket, so tools reach the agent through the bus: %s", {error});
    // Posts from other machines, through an SSH forward of this socket; without it the agent
    // serves this desktop alone.
    RemotePosts remotePosts(*store, agent);
    std::unique_ptr<RemoteListener> remote = RemoteListener::listen(remotePosts, error);
    if (!remote) logWarning("%s", {error});
    // Posts from other machines through an MQTT broker, when one is configured for the desktop:
    // they arrive with no call, so the agent then stays when idle. A configuration that cannot be
    // used leaves the agent serving this desktop and the SSH socket alone.
    std::unique_ptr<BrokerSubscription> broker;
    tl::expected<std::optional<BrokerConfiguration>, std::string> brokerConfiguration = readBrokerConfiguration();
    if (!brokerConfiguration) {
        logFailure("Posts from other machines do not come through a broker: %s", {brokerConfiguration.error()});
    } else if (*brokerConfiguration && (*brokerConfiguration)->role != BrokerConfiguration::Role::machine) {
        broker = BrokerSubscription::start(**brokerConfiguration, remotePosts, error);
        if (broker) {
            agent.stayWhenIdle();
        } else {
            logFailure("%s", {error});
        }
    }
    agent.setEventSink([&](const CentreEvent& event) {
        service->emitEvent(event);
        remotePosts.centreEvent(event);
    });
    // Without it the agent still follows a new store, at the next call or click that reaches it.
    std::unique_ptr<StoreFileMonitor> storeMonitor = StoreFileMonitor::watch(
        store->path(), [&] { agent.storeFileChanged(); }, error);
    if (!storeMonitor) logWarning("%s", {error});
    agent.showStoredNotifications();

    g_signal_connect(connection.get(), "closed", G_CALLBACK(connectionClosed), &agent);
    Stopping stopping{&agent, loop.get()};
    guint terminate = g_unix_signal_add(SIGTERM, stopAgent, &stopping);
    guint interrupt = g_unix_signal_add(SIGINT, stopAgent, &stopping);
    g_main_loop_run(loop.get());
    g_source_remove(terminate);
    g_source_remove(interrupt);
    g_signal_handlers_disconnect_by_data(connection.get(), &agent);
    // The listener and the broker go before the agent, which may still tell of something on its
    // way out.
    agent.setEventSink([&](const CentreEvent& event) { service->emitEvent(event); });
    // Leaves the stored server ids in place: the next agent shows those notifications again.
    return static_cast<int>(status);
}

}  // namespace wrenly

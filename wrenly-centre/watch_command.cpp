/*
 * Prints the centre's events from the session bus as lines of JSON until writing fails or the bus
 * closes. It connects, subscribes, makes sure that the agent runs and then enters the GLib main
 * loop, which drives the callbacks. The event callback and the closing callback share one
 * Watching: each stores a failure status before it quits the loop, and that status is what the
 * command returns.
 */
#include "wrenly-centre/watch_command.hpp"

#include <cstdio>
#include <string>

#include "desktop/agent_client.hpp"
#include "desktop/centre_events.hpp"
#include "desktop/session_bus.hpp"
#include "store/centre_directory.hpp"
#include "store/json_bytes.hpp"
#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

// An expired notification with id 7 and neither group nor action gives {"event": "expired", "id":
// 7, "group": null, "action": null} and a line break.
std::string eventLine(const CentreEvent& event) {
    std::string line = "{\"event\": \"";
    line += centreEventName(event.kind);
    line += "\", \"id\": " + std::to_string(event.identifier) + ", \"group\": ";
    appendJsonBytesOrNull(line, event.group);
    line += ", \"action\": ";
    appendJsonBytesOrNull(line, event.action);
    line += "}\n";
    return line;
}

struct Watching {
    GMainLoop* loop;
    ExitStatus status = ExitStatus::success;
};

void connectionClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* watching = static_cast<Watching*>(data);
    std::fputs("wrenly-centre: the session bus closed the connection\n", stderr);
    watching->status = ExitStatus::failure;
    g_main_loop_quit(watching->loop);
}

}  // namespace

int runWatchCommand() {
    std::string error;
    GObjectPtr<GDBusConnection> connection = connectSessionBus(error);
    if (!connection) {
        std::fprintf(stderr, "wrenly-centre: %s\n", error.c_str());
        return static_cast<int>(ExitStatus::failure);
    }
    GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    Watching watching{loop.get()};
    // A reader that goes away (a status bar restarting) ends the watch: nothing is left to tell.
    CentreEventSubscription events(connection.get(), [&](const CentreEvent& event) {
        std::string line = eventLine(event);
        // Standard output to a pipe is buffered in blocks, so without the flush a line would wait
        // for later events. A failed write may also show only at the flush, so both results count.
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
            watching.status = ExitStatus::failure;
            g_main_loop_quit(loop.get());
        }
    });
    // Subscribed first, so that what the agent does from its start on is heard.
    AgentClient agent(connection.get(), canonicalCentreDirectory());
    if (!agent.startAgentIfNeeded(error)) {
        std::fprintf(stderr, "wrenly-centre: %s\n", error.c_str());
        return static_cast<int>(ExitStatus::failure);
    }
    g_signal_connect(connection.get(), "closed", G_CALLBACK(connectionClosed), &watching);
    g_main_loop_run(loop.get());
    // The handler holds the address of the local `watching`, so it must be gone before this
    // function returns, as the connection may have other owners.
    g_signal_handlers_disconnect_by_data(connection.get(), &watching);
    return static_cast<int>(watching.status);
}

}  // namespace wrenly

#include "wrenly-centre-session/watch_command.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bus/centre_event_subscription.hpp"
#include "bus/session_bus.hpp"
#include "desktop-client/agent_client.hpp"
#include "store/centre_directory.hpp"
#include "store/json_bytes.hpp"
#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"
#include "wrenly-centre-session/output_queue.hpp"

namespace wrenly {
namespace {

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

// How far the reader of standard output may fall behind, beyond what the pipe holds: some 16,000
// events, a burst that a status bar's script catches up with.
constexpr std::size_t kMostWaitingBytes = 1024 * 1024;

struct Watching {
    GMainLoop* loop;
    ExitStatus status = ExitStatus::success;
    std::uint64_t leftOut = 0;  // events not written since the reader fell behind

    void end(ExitStatus ended) {
        status = ended;
        g_main_loop_quit(loop);
    }
};

void connectionClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
    std::fputs("wrenly-centre: the session bus closed the connection\n", stderr);
    static_cast<Watching*>(data)->end(ExitStatus::failure);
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
    OutputQueue output(STDOUT_FILENO, kMostWaitingBytes, [&] { watching.end(ExitStatus::failure); });
    // A reader that falls behind loses the events from there on, never some in between: what it
    // has read is every event up to a point. Once it has read what was written, the watch says how
    // many it left out and ends, for a reader that wants every event to start it again.
    CentreEventSubscription events(connection.get(), [&](const CentreEvent& event) {
        if (watching.leftOut > 0 || !output.push(eventLine(event))) {
            if (watching.leftOut++ > 0) return;
            output.whenWritten([&] {
                std::fprintf(stderr,
                             "wrenly-centre: left out the last %llu events: the reader of standard output fell "
                             "more than 1 MiB behind\n",
                             static_cast<unsigned long long>(watching.leftOut));
                watching.end(ExitStatus::failure);
            });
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
    g_signal_handlers_disconnect_by_data(connection.get(), &watching);
    // What was told before the end reaches the reader, as a watch that ends on its own should.
    if (watching.leftOut == 0) output.flush();
    return static_cast<int>(watching.status);
}

}  // namespace wrenly

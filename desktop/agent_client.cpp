#include "desktop/agent_client.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "desktop/agent_service.hpp"
#include "desktop/session_bus.hpp"
#include "system/glib_handles.hpp"
#include "system/program_path.hpp"

namespace wrenly {
namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// The delivery report is the agent's reply, which follows the notification server's reply.
constexpr int kPresentTimeoutMilliseconds = 10'000;
// Removal runs just before the process ends: a hung agent must not hold it up for long.
constexpr int kWithdrawTimeoutMilliseconds = 2'000;
// Covers a start of the agent by the bus, which answers the call once the agent is up.
constexpr int kPropertyTimeoutMilliseconds = 10'000;
constexpr guint kAgentStartMilliseconds = 2'000;

std::string mismatch(const std::string& agentDirectory, const std::string& ownDirectory) {
    return "the running notification agent keeps its notifications in " + agentDirectory + ", not in " + ownDirectory +
           " (give the agent and the tool the same WRENLY_CENTRE_DIR, or stop the agent)";
}

struct MainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// Waits, without polling, until the name has an owner or the time is up.
bool waitForName(GDBusConnection* connection, const char* name, guint milliseconds) {
    std::unique_ptr<GMainContext, MainContextUnref> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    struct State {
        bool owned = false;
        bool timedOut = false;
    } state;
    // Subscribed while the private context is the default, so that its callbacks run there.
    guint watch = g_bus_watch_name_on_connection(
        connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<State*>(data)->owned = true; },
        nullptr, &state, nullptr);
    GSourcePtr timeout(g_timeout_source_new(milliseconds));
    g_source_set_callback(
        timeout.get(),
        [](gpointer data) {
            static_cast<State*>(data)->timedOut = true;
            return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(timeout.get(), context.get());
    while (!state.owned && !state.timedOut) g_main_context_iteration(context.get(), TRUE);
    g_bus_unwatch_name(watch);
    timeout.reset();
    g_main_context_pop_thread_default(context.get());
    return state.owned;
}

void startNewSession(gpointer) { setsid(); }

}  // namespace

bool AgentClient::agentCentreDirectory(AgentStart start, std::string& directory, bool& absent, std::string& error) {
    absent = false;
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_sync(
        m_connection, kCentreBusName, kCentreObjectPath, kPropertiesInterface, "Get",
        g_variant_new("(ss)", kCentreInterface, kCentreDirectoryProperty), G_VARIANT_TYPE("(v)"),
        start == AgentStart::never ? G_DBUS_CALL_FLAGS_NO_AUTO_START : G_DBUS_CALL_FLAGS_NONE,
        kPropertyTimeoutMilliseconds, nullptr, GErrorSlot(failure)));
    if (!reply) {
        if (g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
            activationFailed(failure.get())) {
            absent = true;
            return true;
        }
        error = busCallFailure("cannot reach the notification agent", failure);
        return false;
    }
    GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    GVariantPtr value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
        error = "the notification agent does not tell its centre directory";
        return false;
    }
    directory = g_variant_get_string(value.get(), nullptr);
    return true;
}

bool AgentClient::startAgent(const std::string& centreDirectory, std::string& error) {
    std::string program = executableBesideThisProgram("wrenly-centre");
    const gchar* arguments[] = {program.c_str(), "serve", nullptr};
    // It runs in "/", as when the bus starts it; a relative WRENLY_CENTRE_DIR must still name
    // this run's centre there.
    std::unique_ptr<gchar*, decltype(&g_strfreev)> environment(g_get_environ(), g_strfreev);
    if (const char* chosen = std::getenv("WRENLY_CENTRE_DIR"); chosen != nullptr && *chosen != '\0') {
        environment.reset(g_environ_setenv(environment.release(), "WRENLY_CENTRE_DIR", centreDirectory.c_str(), TRUE));
    }
    GErrorPtr failure;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it through an intermediate child, so that the
    // agent outlives this run without ever being its zombie; setsid keeps it out of the terminal's
    // session, so that closing the terminal does not end it.
    gboolean started = g_spawn_async(
        "/", const_cast<gchar**>(arguments), environment.get(),
        static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        startNewSession, nullptr, nullptr, GErrorSlot(failure));
    if (!started) {
        error = "cannot start " + program + " serve: " + failure->message;
        return false;
    }
    if (!waitForName(m_connection, kCentreBusName, kAgentStartMilliseconds)) {
        error = program + " serve did not take the bus name " + kCentreBusName +
                " within 2 s (its log: journalctl -t wrenly-centre)";
        return false;
    }
    return true;
}

bool AgentClient::reachAgent(const std::string& centreDirectory, std::string& error) {
    std::string agentDirectory;
    bool absent = false;
    if (!agentCentreDirectory(AgentStart::byBus, agentDirectory, absent, error)) return false;
    if (absent) {
        // Neither running nor started by the bus (run from the build tree, or an installed
        // activation that fails, such as a unit that systemd does not find): start it ourselves.
        if (!startAgent(centreDirectory, error)) return false;
        if (!agentCentreDirectory(AgentStart::never, agentDirectory, absent, error)) return false;
        if (absent) {
            error = "the notification agent left the bus right after it started (its log: journalctl -t wrenly-centre)";
            return false;
        }
    }
    if (agentDirectory != centreDirectory) {
        error = mismatch(agentDirectory, centreDirectory);
        return false;
    }
    return true;
}

void AgentClient::present(std::int64_t identifier, std::function<void(const std::string& error)> reply) {
    using Reply = std::function<void(const std::string&)>;
    g_dbus_connection_call(
        m_connection, kCentreBusName, kCentreObjectPath, kCentreInterface, "Present",
        g_variant_new("(t)", static_cast<guint64>(identifier)), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kPresentTimeoutMilliseconds, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            GErrorPtr failure;
            GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorSlot(failure)));
            (*reply)(answer ? std::string() : busCallFailure("the notification agent failed", failure));
        },
        new Reply(std::move(reply)));
}

bool AgentClient::withdraw(const std::vector<std::int64_t>& identifiers, const std::string& centreDirectory,
                           std::string& error) {
    std::string agentDirectory;
    bool absent = false;
    if (!agentCentreDirectory(AgentStart::never, agentDirectory, absent, error)) return false;
    if (absent) return true;
    // Ids of another centre would name other notifications.
    if (agentDirectory != centreDirectory) {
        error = mismatch(agentDirectory, centreDirectory);
        return false;
    }
    GVariantPtr ids(g_variant_ref_sink(g_variant_new_fixed_array(G_VARIANT_TYPE_UINT64, identifiers.data(),
                                                                 identifiers.size(), sizeof(std::int64_t))));
    GVariant* arguments[] = {ids.get()};
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_sync(m_connection, kCentreBusName, kCentreObjectPath, kCentreInterface,
                                                  "Withdraw", g_variant_new_tuple(arguments, 1), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kWithdrawTimeoutMilliseconds,
                                                  nullptr, GErrorSlot(failure)));
    if (!reply) {
        error = busCallFailure("the notification agent did not take it off the screen", failure);
        return false;
    }
    return true;
}

}  // namespace wrenly

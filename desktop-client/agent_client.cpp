#include "desktop-client/agent_client.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "bus/centre_interface.hpp"
#include "bus/session_bus.hpp"
#include "system/glib_handles.hpp"
#include "system/program_path.hpp"

namespace wrenly {
namespace {

// The delivery report is the agent's reply, which follows the notification server's reply; it
// covers a start of the agent by the bus, which passes the call on once the agent is up.
constexpr int kPresentTimeoutMilliseconds = 10'000;
// Removal runs just before the process ends: a hung agent must not hold it up for long, but the
// bus may have to start one first.
constexpr int kWithdrawTimeoutMilliseconds = 5'000;
constexpr guint kAgentStartMilliseconds = 2'000;

// No agent runs, and the bus did not start one: it has no service file for it (the build tree),
// or its start failed (an installed activation that fails, such as a unit that systemd does not find).
bool busStartsNoAgent(const GErrorPtr& failure) {
    return g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           activationFailed(failure.get());
}

// The agent's own messages say what is wrong; any other failure is named by the step.
std::string failureMessage(PresentFailure kind, const GErrorPtr& failure, const char* step) {
    if (kind == PresentFailure::failed) return busCallFailure(step, failure);
    g_dbus_error_strip_remote_error(failure.get());
    return failure->message;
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

bool AgentClient::startAgent(std::string& error) {
    std::string program = executableBesideThisProgram("wrenly-centre");
    const gchar* arguments[] = {program.c_str(), "serve", nullptr};
    // It runs in "/", as when the bus starts it; a relative WRENLY_CENTRE_DIR must still name
    // this run's centre there.
    std::unique_ptr<gchar*, decltype(&g_strfreev)> environment(g_get_environ(), g_strfreev);
    if (const char* chosen = std::getenv("WRENLY_CENTRE_DIR"); chosen != nullptr && *chosen != '\0') {
        environment.reset(
            g_environ_setenv(environment.release(), "WRENLY_CENTRE_DIR", m_centreDirectory.c_str(), TRUE));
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

bool AgentClient::startAgentIfNeeded(std::string& error) {
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_sync(
        m_connection, kFreedesktopBusName, kFreedesktopObjectPath, kFreedesktopInterface, "StartServiceByName",
        g_variant_new("(su)", kCentreBusName, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kPresentTimeoutMilliseconds, nullptr, GErrorSlot(failure)));
    if (reply) return true;
    if (!busStartsNoAgent(failure)) {
        error = busCallFailure("the session bus did not start the notification agent", failure);
        return false;
    }
    return startAgent(error);
}

void AgentClient::present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                          PresentReply reply) {
    callPresent(identifier, replaced, Attempt::first, std::move(reply));
}

void AgentClient::callPresent(std::int64_t identifier, std::vector<WithdrawnNotification> replaced, Attempt attempt,
                              PresentReply reply) {
    struct Call {
        AgentClient* client;
        std::int64_t identifier;
        std::vector<WithdrawnNotification> replaced;
        Attempt attempt;
        PresentReply reply;
    };
    GVariant* arguments = g_variant_new("(st@a(tus))", m_centreDirectory.c_str(), static_cast<guint64>(identifier),
                                        withdrawnNotificationsVariant(replaced));
    // Without NO_AUTO_START: the bus starts the agent for this call when none runs.
    g_dbus_connection_call(
        m_connection, kCentreBusName, kCentreObjectPath, kCentreInterface, "Present", arguments, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kPresentTimeoutMilliseconds, m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorPtr failure;
            GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorSlot(failure)));
            // Cancelled as the client went: nothing of it may be touched.
            if (g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
            if (answer) {
                guint32 serverIdentifier = 0;
                g_variant_get(answer.get(), "(u)", &serverIdentifier);
                call->reply({serverIdentifier, PresentFailure::failed, ""});
                return;
            }
            AgentClient* client = call->client;
            if (busStartsNoAgent(failure) && call->attempt == Attempt::first) {
                // Neither running nor started by the bus: start it ourselves.
                std::string error;
                if (!client->startAgent(error)) {
                    call->reply({std::nullopt, PresentFailure::failed, error});
                    return;
                }
                client->callPresent(call->identifier, std::move(call->replaced), Attempt::afterStart,
                                    std::move(call->reply));
                return;
            }
            GCharPtr name(g_dbus_error_get_remote_error(failure.get()));
            PresentFailure kind = presentFailureNamed(name.get());
            if (kind == PresentFailure::ending && call->attempt != Attempt::afterEnding) {
                // The agent gave its name up: this call reaches the next one.
                client->callPresent(call->identifier, std::move(call->replaced), Attempt::afterEnding,
                                    std::move(call->reply));
                return;
            }
            call->reply({std::nullopt, kind, failureMessage(kind, failure, "the notification agent failed")});
        },
        std::make_unique<Call>(Call{this, identifier, std::move(replaced), attempt, std::move(reply)}).release());
}

namespace {

// The notifications in calls of at most as many as the agent takes in one.
std::vector<std::vector<WithdrawnNotification>> inCalls(const std::vector<WithdrawnNotification>& removed) {
    std::vector<std::vector<WithdrawnNotification>> calls;
    for (std::size_t start = 0; start < removed.size(); start += kMostNotificationsPerCall) {
        auto from = removed.begin() + static_cast<std::ptrdiff_t>(start);
        calls.emplace_back(
            from, from + static_cast<std::ptrdiff_t>(std::min(kMostNotificationsPerCall, removed.size() - start)));
    }
    return calls;
}

}  // namespace

bool AgentClient::withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) {
    for (const std::vector<WithdrawnNotification>& call : inCalls(removed)) {
        GVariant* arguments =
            g_variant_new("(s@a(tus))", m_centreDirectory.c_str(), withdrawnNotificationsVariant(call));
        if (callWithdrawing("Withdraw", arguments, error) != Withdrawal::done) return false;
    }
    return true;
}

void AgentClient::withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed) {
    for (const std::vector<WithdrawnNotification>& call : inCalls(removed)) {
        GObjectPtr<GDBusMessage> message(
            g_dbus_message_new_method_call(kCentreBusName, kCentreObjectPath, kCentreInterface, "Withdraw"));
        g_dbus_message_set_body(
            message.get(), g_variant_new("(s@a(tus))", m_centreDirectory.c_str(), withdrawnNotificationsVariant(call)));
        g_dbus_message_set_flags(message.get(), static_cast<GDBusMessageFlags>(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                                                               G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
        // A connection that fails here has closed: the agent that started later finds them in the store.
        g_dbus_connection_send_message(m_connection, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    }
    if (!removed.empty()) g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
}

bool AgentClient::withdrawClicked(const WithdrawnNotification& clicked, const std::optional<std::string>& action,
                                  std::string& error) {
    Withdrawal withdrawal =
        callWithdrawing("WithdrawClicked",
                        g_variant_new("(s@a(tus)s)", m_centreDirectory.c_str(),
                                      withdrawnNotificationsVariant({clicked}), action.value_or("").c_str()),
                        error);
    // An agent of an earlier version, still running after an upgrade, takes it off the screen all the same.
    if (withdrawal == Withdrawal::unknownMethod) return withdraw({clicked}, error);
    return withdrawal == Withdrawal::done;
}

AgentClient::Withdrawal AgentClient::callWithdrawing(const char* method, GVariant* arguments, std::string& error) {
    GVariantPtr parameters(g_variant_ref_sink(arguments));  // sent up to twice
    for (Attempt attempt : {Attempt::first, Attempt::afterEnding}) {
        GErrorPtr failure;
        GVariantPtr reply(g_dbus_connection_call_sync(m_connection, kCentreBusName, kCentreObjectPath, kCentreInterface,
                                                      method, parameters.get(), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      kWithdrawTimeoutMilliseconds, nullptr, GErrorSlot(failure)));
        if (reply || busStartsNoAgent(failure)) return Withdrawal::done;
        if (g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
            error = busCallFailure("the notification agent does not know the call", failure);
            return Withdrawal::unknownMethod;
        }
        GCharPtr name(g_dbus_error_get_remote_error(failure.get()));
        PresentFailure kind = presentFailureNamed(name.get());
        if (kind == PresentFailure::ending && attempt == Attempt::first) continue;
        error = failureMessage(kind, failure, "the notification agent did not take it off the screen");
        return Withdrawal::failed;
    }
    return Withdrawal::failed;
}

}  // namespace wrenly

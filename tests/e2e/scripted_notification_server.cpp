/*
 * Owns the notification name on a test bus and answers its calls as a test has set: at once, late
 * or with an error. start() connects, registers the object and takes the name on the caller's
 * thread, then hands the context to a thread that runs the main loop. Calls arrive there in
 * methodCalled; a Notify that is not refused is scheduled back onto the same loop and finished by
 * show(). Tests set answers and read results from their own threads, so the answer settings, the
 * shown notifications and the count are guarded by one mutex.
 */
#include "tests/e2e/scripted_notification_server.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "tests/e2e/bus_connection.hpp"

namespace wrenly::test {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The protocol's reason for a notification that was closed by a CloseNotification call.
constexpr guint32 kClosedByCall = 3;

// GDBus checks incoming arguments against these signatures before it calls methodCalled, so the
// handlers unpack them without checks of their own. A change here must be matched in their format
// strings.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>
)xml";

// Runs `run` once on the context.
void runOn(GMainContext* context, std::function<void()> run, std::chrono::milliseconds delay) {
    using Run = std::function<void()>;
    // Without a delay an idle source runs it on the next free turn of the loop; otherwise a timer
    // does.
    GSource* source = delay.count() > 0 ? g_timeout_source_new(static_cast<guint>(delay.count())) : g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) {
            (*static_cast<Run*>(data))();
            // Ends the source after one run, upon which GLib calls the second lambda to delete the
            // heap copy of the function.
            return G_SOURCE_REMOVE;
        },
        new Run(std::move(run)), [](gpointer data) { delete static_cast<Run*>(data); });
    g_source_attach(source, context);
    // Drops only the local reference; the context holds its own until the source is done.
    g_source_unref(source);
}

}  // namespace

ScriptedNotificationServer::~ScriptedNotificationServer() {
    if (m_thread.joinable()) {
        // Quitting from inside the loop also works when the thread has not yet entered it: a
        // direct quit before g_main_loop_run would be lost and the join would hang.
        runOn(
            m_context, [this] { g_main_loop_quit(m_loop); }, std::chrono::milliseconds(0));
        m_thread.join();
    }
    // Comes after the join, because the loop's thread uses the connection. After a failed start()
    // there is no thread, and the pointers may be null.
    if (m_connection) g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
    m_connection.reset();
    if (m_loop != nullptr) g_main_loop_unref(m_loop);
    if (m_context != nullptr) g_main_context_unref(m_context);
}

bool ScriptedNotificationServer::start(const std::string& busAddress, std::string& error) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    // The connection and the object call back on the context that is the default when they are made.
    g_main_context_push_thread_default(m_context);
    g_autoptr(GError) failure = nullptr;
    m_connection = connectToBus(busAddress, error);
    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
        m_connection ? g_dbus_node_info_new_for_xml(kIntrospection, &failure) : nullptr, g_dbus_node_info_unref);
    static const GDBusInterfaceVTable vtable = {methodCalled, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name finds the
    // object behind it.
    bool served = node && g_dbus_connection_register_object(m_connection.get(), kPath, node->interfaces[0], &vtable,
                                                            this, nullptr, &failure) != 0;
    // Flag 4 asks not to be queued behind a present owner, so the answer is final: 1 means that
    // the name is ours, and other values count as failure below. The call waits at most 10
    // seconds.
    g_autoptr(GVariant) reply =
        served ? g_dbus_connection_call_sync(m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                             G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &failure)
               : nullptr;
    g_main_context_pop_thread_default(m_context);
    if (!m_connection) return false;
    // Also reached when parsing or registering failed; each of these steps fills `failure`.
    if (reply == nullptr) {
        error = std::string("the scripted notification server cannot serve ") + kName + ": " + failure->message;
        return false;
    }
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    if (outcome != 1) {
        error = std::string("the scripted notification server did not get ") + kName + " (another server has it)";
        return false;
    }
    // Started last, so no failed start leaves a thread behind. Calls that came in since the name
    // was taken wait on the context until the loop runs.
    m_thread = std::thread([this] { run(); });
    return true;
}

void ScriptedNotificationServer::run() {
    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
}

// Applies to Notify calls handled from now on; one already scheduled keeps its delay. The delay
// matters only for Answer::late.
void ScriptedNotificationServer::answerNotify(Answer answer, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
    m_delay = delay;
}

// Refused calls do not count. The number rises just before the reply is sent, so it can be seen
// shortly before the caller has its answer.
std::size_t ScriptedNotificationServer::notifiesAnswered() const {
    std::lock_guard lock(m_mutex);
    return m_notifiesAnswered;
}

std::vector<std::string> ScriptedNotificationServer::shownSummaries() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> summaries;
    for (const auto& [identifier, shown] : m_shown) summaries.push_back(shown.summary);
    // Sorted by text, so a test can compare without knowing the identifiers; equal summaries all
    // stay in the list.
    std::sort(summaries.begin(), summaries.end());
    return summaries;
}

// Runs on the loop's thread; `data` is the server passed at registration.
void ScriptedNotificationServer::methodCalled(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                                              const gchar* methodName, GVariant* parameters,
                                              GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<ScriptedNotificationServer*>(data);
    std::string_view method = methodName;
    if (method == "GetCapabilities") {
        const gchar* capabilities[] = {"body", "actions", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (method == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "scripted", "wrenly tests", "1", "1.2"));
    } else if (method == "Notify") {
        self->notify(parameters, invocation);
    } else if (method == "CloseNotification") {
        guint32 identifier = 0;
        g_variant_get(parameters, "(u)", &identifier);
        bool closed = false;
        {
            std::lock_guard lock(self->m_mutex);
            // An unknown or already closed identifier erases nothing: its caller gets the same
            // empty reply, but no signal follows.
            closed = self->m_shown.erase(identifier) > 0;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (closed) {
            g_dbus_connection_emit_signal(connection, nullptr, kPath, kInterface, "NotificationClosed",
                                          g_variant_new("(uu)", identifier, kClosedByCall), nullptr);
        }
    }
}

void ScriptedNotificationServer::notify(GVariant* parameters, GDBusMethodInvocation* invocation) {
    guint32 replaces = 0;
    const gchar* summary = nullptr;
    // The & forms borrow strings from `parameters` instead of copying them, and a null pointer
    // skips a value.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", nullptr, &replaces, nullptr, &summary, nullptr, nullptr, nullptr,
                  nullptr);
    Answer answer = Answer::atOnce;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(m_mutex);
        answer = m_answer;
        delay = m_delay;
    }
    // Answered directly: nothing is stored, counted or scheduled.
    if (answer == Answer::refusal) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "the scripted server refuses to show it");
        return;
    }
    // A copy, since the borrowed summary would have to outlive this call until show() runs.
    std::string text = summary;
    // A late answer waits on a timer rather than in a sleep, so the loop goes on serving other
    // calls meanwhile.
    runOn(
        m_context, [this, replaces, text, invocation] { show(replaces, text, invocation); },
        answer == Answer::late ? delay : std::chrono::milliseconds(0));
}

void ScriptedNotificationServer::show(std::uint32_t replaces, const std::string& summary,
                                      GDBusMethodInvocation* invocation) {
    std::uint32_t identifier = 0;
    {
        std::lock_guard lock(m_mutex);
        // If 5 is shown, replacing 5 keeps 5; replacing 9, which is not shown, takes the next new
        // identifier. The lookup happens after the delay, so a notification closed in the meantime
        // counts as gone.
        identifier = m_shown.contains(replaces) ? replaces : m_nextIdentifier++;
        m_shown[identifier] = {summary};
        ++m_notifiesAnswered;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", identifier));
}

}  // namespace wrenly::test

/*
 * Keeps a record of the notification traffic on a D-Bus session by turning a connection of its own
 * into a bus monitor. Starting it installs a message filter and then asks the bus for copies of
 * the matching messages, which arrive on GDBus's worker thread. A Notify waits under its caller
 * and serial until the server's reply gives it an id, then counts as shown until a
 * NotificationClosed signal moves it to the closed ones. One mutex guards the recorded state, and
 * the queries return copies, so a test can ask from its own thread while messages still come in.
 */
#include "tests/e2e/notification_monitor.hpp"

#include <string_view>

#include "tests/e2e/bus_connection.hpp"

namespace wrenly::test {

NotificationMonitor::~NotificationMonitor() {
    // There is no connection when start was not called or could not connect.
    if (!m_connection) return;
    if (m_filter != 0) g_dbus_connection_remove_filter(m_connection.get(), m_filter);
    g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
}

// On failure the result is false and the error text says whether connecting or becoming a monitor
// went wrong.
bool NotificationMonitor::start(const std::string& busAddress, std::string& error) {
    g_autoptr(GError) failure = nullptr;
    m_connection = connectToBus(busAddress, error);
    if (!m_connection) {
        error = "the monitor " + error;
        return false;
    }
    // Set before the filter is added, because the filter compares against it on the worker thread
    // without taking the lock.
    m_ownName = g_dbus_connection_get_unique_name(m_connection.get());
    // Added before the bus is asked to copy messages, so that none of the copies arrives while
    // nobody is recording.
    m_filter = g_dbus_connection_add_filter(m_connection.get(), filter, this, nullptr);
    // The server's replies are matched by its well-known name, which follows a restarted server.
    const gchar* rules[] = {
        "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
        "type='method_call',interface='org.freedesktop.Notifications',member='CloseNotification'",
        "type='method_call',destination='org.freedesktop.DBus'",
        "type='method_call',interface='org.wrenly.NotificationCentre1'",
        "type='method_return',sender='org.freedesktop.Notifications'",
        "type='signal',interface='org.freedesktop.Notifications',member='NotificationClosed'",
        nullptr,
    };
    // The "^as" format reads a C array up to its null pointer, which is why the rules end with
    // one. The call blocks for at most 10 seconds.
    GVariantPtr reply(g_dbus_connection_call_sync(m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  10'000, nullptr, &failure));
    if (!reply) {
        error = std::string("cannot become a monitor of the test's bus: ") + failure->message;
        return false;
    }
    return true;
}

// A filter owns the message it is given. Returning it hands it on to GDBus; returning null
// swallows it, and the reference then has to be dropped here.
GDBusMessage* NotificationMonitor::filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<NotificationMonitor*>(data);
    const char* destination = g_dbus_message_get_destination(message);
    // Outgoing messages and those addressed to this connection go on to GDBus. Among them is the
    // answer to BecomeMonitor: swallowed here, it would leave the call in start waiting until its
    // timeout. A broadcast signal has no destination and is recorded.
    if (!incoming || (destination != nullptr && self->m_ownName == destination)) return message;
    self->record(message);
    // A copy of someone else's message: GDBus must not answer it, and a monitor must not send.
    g_object_unref(message);
    return nullptr;
}

// Notifies still waiting for their answer are forgotten too, so a reply that arrives after this
// for an earlier Notify finds no entry and is ignored. The same holds for the closing of a
// notification shown before.
void NotificationMonitor::clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
    m_shown.clear();
    m_closed.clear();
    m_notifyCalls.clear();
    m_closeCalls.clear();
    m_busAndAgentCalls.clear();
}

// Sorts one copied message into the records. Bodies are checked against their expected type before
// they are unpacked, so a message of another shape is passed over.
void NotificationMonitor::record(GDBusMessage* message) {
    GVariant* body = g_dbus_message_get_body(message);
    const char* sender = g_dbus_message_get_sender(message);
    const char* destination = g_dbus_message_get_destination(message);
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (g_dbus_message_get_message_type(message)) {
        case G_DBUS_MESSAGE_TYPE_METHOD_CALL: {
            const char* interface = g_dbus_message_get_interface(message);
            const char* member = g_dbus_message_get_member(message);
            // Calls to the bus and to the agent are kept as caller and method name, without their
            // arguments.
            if (interface != nullptr && std::string_view(interface) != "org.freedesktop.Notifications") {
                if (sender != nullptr && member != nullptr) m_busAndAgentCalls.emplace_back(sender, member);
                return;
            }
            // The match rules ask for two methods of the notification interface, and the body's
            // type tells them apart: a lone id is a CloseNotification, the eight arguments further
            // down are a Notify.
            if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
                guint32 id = 0;
                g_variant_get(body, "(u)", &id);
                m_closeCalls.push_back(id);
                return;
            }
            if (body == nullptr || sender == nullptr ||
                !g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
                return;
            }
            const gchar* applicationName = nullptr;
            guint32 replacesIdentifier = 0;
            const gchar* icon = nullptr;
            const gchar* summary = nullptr;
            const gchar* text = nullptr;
            GVariant* rawActions = nullptr;
            GVariant* rawHints = nullptr;
            gint32 expireTimeout = 0;
            // The strings marked "&" point into the message's body and are not freed here. The two
            // containers marked "@" come with a reference of their own, which the handles below
            // take over.
            g_variant_get(body, "(&su&s&s&s@as@a{sv}i)", &applicationName, &replacesIdentifier, &icon, &summary, &text,
                          &rawActions, &rawHints, &expireTimeout);
            GVariantPtr actions(rawActions);
            GVariantPtr hints(rawHints);
            NotifyCall call{sender, replacesIdentifier, summary, std::nullopt, icon, {}, {}, expireTimeout};
            GVariantIter iterator;
            g_variant_iter_init(&iterator, actions.get());
            for (const gchar* action = nullptr; g_variant_iter_next(&iterator, "&s", &action);) {
                call.actions.push_back(action);
            }
            g_variant_iter_init(&iterator, hints.get());
            const gchar* key = nullptr;
            GVariant* rawValue = nullptr;
            while (g_variant_iter_next(&iterator, "{&sv}", &key, &rawValue)) {
                // The iterator gives out a new reference for the value on each turn, and the
                // handle releases it.
                GVariantPtr value(rawValue);
                // TRUE asks for type annotations, so an urgency of 2 is recorded as "byte 0x02"
                // and not as a bare number.
                g_autofree gchar* printed = g_variant_print(value.get(), TRUE);
                call.hints[key] = printed;
            }
            // A serial is unique only within its sender's connection, so the key needs both. The
            // id stays 0 until the server answers.
            m_calls[{sender, g_dbus_message_get_serial(message)}] = {0, applicationName, summary, text};
            m_notifyCalls.push_back({{sender, g_dbus_message_get_serial(message)}, std::move(call)});
            return;
        }
        case G_DBUS_MESSAGE_TYPE_METHOD_RETURN: {
            // Other replies of the server are copied as well; one whose body is not a single
            // number can't answer a Notify.
            if (destination == nullptr || body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) return;
            // A reply is addressed to the caller and names the serial of the call. For example, a
            // Notify from :1.7 with serial 12 is answered by a return to :1.7 with reply serial
            // 12. Replies to calls that were not recorded as a Notify end here.
            auto call = m_calls.find({destination, g_dbus_message_get_reply_serial(message)});
            if (call == m_calls.end()) return;
            guint32 id = 0;
            g_variant_get(body, "(u)", &id);
            for (auto& [key, notifyCall] : m_notifyCalls) {
                if (key == call->first) notifyCall.shownAs = id;
            }
            call->second.id = static_cast<int>(id);
            // A Notify that replaces a notification is answered with the same id, so its entry
            // overwrites the old one: if 5 is replaced and answered with 5, one entry remains,
            // with the new text.
            m_shown[call->second.id] = call->second;
            // Erased last, since the key and the notification are read through this iterator
            // above.
            m_calls.erase(call);
            return;
        }
        case G_DBUS_MESSAGE_TYPE_SIGNAL: {
            if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) return;
            guint32 id = 0;
            guint32 reason = 0;
            g_variant_get(body, "(uu)", &id, &reason);
            auto shown = m_shown.find(static_cast<int>(id));
            // An id that is not on record as shown, for instance after clear, has no text to
            // report and is left out.
            if (shown == m_shown.end()) return;
            // Copied into the closed ones before the entry that it comes from is erased.
            m_closed.emplace_back(reason, shown->second);
            m_shown.erase(shown);
            return;
        }
        default:
            return;
    }
}

std::vector<ServerNotification> NotificationMonitor::shown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ServerNotification> notifications;
    for (const auto& [id, notification] : m_shown) notifications.push_back(notification);
    return notifications;
}

std::vector<ServerNotification> NotificationMonitor::closed(unsigned reason) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ServerNotification> notifications;
    for (const auto& [closedReason, notification] : m_closed) {
        if (closedReason == reason) notifications.push_back(notification);
    }
    return notifications;
}

std::vector<NotifyCall> NotificationMonitor::notifyCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<NotifyCall> calls;
    for (const auto& [key, call] : m_notifyCalls) calls.push_back(call);
    return calls;
}

std::vector<std::uint32_t> NotificationMonitor::closeCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closeCalls;
}

std::vector<std::pair<std::string, std::string>> NotificationMonitor::busAndAgentCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busAndAgentCalls;
}

}  // namespace wrenly::test

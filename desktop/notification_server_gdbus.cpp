/*
 * Sends notifications over a GDBus connection to whichever server owns the bus name and passes
 * that server's signals to one listener. A notification goes from notify to sendNotify, at once
 * when the server's capabilities are known and otherwise after capabilitiesReceived has stored
 * them, and its reply runs in notifyAnswered. The name watch keeps m_serverOwner current and drops
 * the capabilities when that owner leaves, so the next notify asks again. The class makes
 * asynchronous calls whose answers need a running main loop, while the availability check blocks
 * its caller.
 */
#include "desktop/notification_server_gdbus.hpp"

#include <string_view>

#include "desktop/notify_content.hpp"
#include "desktop/session_bus.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Below the tool's 10 s wait for Present, so that the tool hears the server's failure rather
// than a timeout of its own.
constexpr int kNotifyTimeoutMilliseconds = 8'000;

constexpr std::int32_t kServerDecidesExpiry = -1;

// Blocks until the bus itself answers, and starts no server. True or false is the bus's answer and
// leaves `error` alone; nullopt means the question failed and `error` says why.
std::optional<bool> nameHasOwner(GDBusConnection* connection, const char* name, std::string& error) {
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection, kFreedesktopBusName, kFreedesktopObjectPath, kFreedesktopInterface, "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorSlot(failure)));
    if (!reply) {
        error = busCallFailure("cannot ask the session bus for the notification server", failure);
        return std::nullopt;
    }
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

// Has the same three outcomes as nameHasOwner, found by a linear search through the names the bus
// can start.
std::optional<bool> nameIsActivatable(GDBusConnection* connection, const char* name, std::string& error) {
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection, kFreedesktopBusName, kFreedesktopObjectPath, kFreedesktopInterface, "ListActivatableNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorSlot(failure)));
    if (!reply) {
        error = busCallFailure("cannot ask the session bus which services it can start", failure);
        return std::nullopt;
    }
    // The reply is a tuple around one array, so child 0 is the list. Each
    // g_variant_get_child_value returns a reference of its own, which GVariantPtr has to release
    // here and in the loop.
    GVariantPtr names(g_variant_get_child_value(reply.get(), 0));
    gsize count = g_variant_n_children(names.get());
    for (gsize index = 0; index < count; ++index) {
        GVariantPtr activatable(g_variant_get_child_value(names.get(), index));
        // The string_view makes this compare characters; two plain char pointers would compare
        // addresses.
        if (std::string_view(g_variant_get_string(activatable.get(), nullptr)) == name) return true;
    }
    return false;
}

}  // namespace

// A running server is enough, even one the bus has no service file for, so ownership is checked
// first and the second question is asked only when nothing owns the name. Both a failed question
// and a missing server return false with `error` filled.
bool notificationServerAvailable(GDBusConnection* connection, std::string& error) {
    std::optional<bool> owned = nameHasOwner(connection, kBusName, error);
    if (!owned) return false;
    if (*owned) return true;
    std::optional<bool> activatable = nameIsActivatable(connection, kBusName, error);
    if (!activatable) return false;
    if (!*activatable) {
        error = std::string("no notification server on the session bus (nothing owns ") + kBusName +
                " and the bus has no service file for it)";
    }
    return *activatable;
}

// Carries one notification from notify to its answer. It holds its own copy of the notification
// because the caller's reference may be gone by the time the capabilities arrive.
struct GdbusNotificationServer::PendingNotify {
    UserNotification notification;
    std::uint32_t replacesIdentifier = 0;
    NotifyReply reply;
    bool serverPlaysSound = false;
};

// The null member name subscribes to every signal of the interface, and signalReceived picks out
// the two it handles. Both registrations hand out a bare `this`, so the object must not move and
// the destructor must cancel them.
GdbusNotificationServer::GdbusNotificationServer(GDBusConnection* connection) : m_connection(connection) {
    m_signalSubscription =
        g_dbus_connection_signal_subscribe(m_connection, kBusName, kInterface, nullptr, kObjectPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, signalReceived, this, nullptr);
    m_serverWatch = g_bus_watch_name_on_connection(m_connection, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   serverAppeared, serverVanished, this, nullptr);
}

GdbusNotificationServer::~GdbusNotificationServer() {
    g_bus_unwatch_name(m_serverWatch);
    g_dbus_connection_signal_unsubscribe(m_connection, m_signalSubscription);
}

// Until the capabilities are known, requests queue up and only the first one asks for them. Three
// quick calls on a fresh object thus cause one GetCapabilities and then three Notify calls in
// their original order.
void GdbusNotificationServer::notify(const UserNotification& notification, std::uint32_t replacesIdentifier,
                                     NotifyReply reply) {
    auto pending = std::make_unique<PendingNotify>(PendingNotify{notification, replacesIdentifier, std::move(reply)});
    if (m_capabilities) {
        sendNotify(std::move(pending));
        return;
    }
    // Whether the body takes markup and whether the server plays sounds depend on the server.
    m_waitingForCapabilities.push_back(std::move(pending));
    if (m_capabilitiesRequested) return;
    m_capabilitiesRequested = true;
    g_dbus_connection_call(m_connection, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMilliseconds, nullptr,
                           capabilitiesReceived, this);
}

void GdbusNotificationServer::capabilitiesReceived(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<GdbusNotificationServer*>(data);
    self->m_capabilitiesRequested = false;
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorSlot(failure)));
    // The queue is moved to a local before any reply runs, because a reply may call notify again
    // and append to the member during the loop. With the request flag already cleared, such a call
    // also starts a new question.
    std::vector<std::unique_ptr<PendingNotify>> waiting = std::move(self->m_waitingForCapabilities);
    self->m_waitingForCapabilities.clear();
    if (!reply) {
        std::string error = busCallFailure("the notification server did not tell its capabilities", failure);
        // m_capabilities stays unset here, so a failure ends only the waiting notifications and
        // the next notify tries again.
        for (auto& pending : waiting) pending->reply(std::nullopt, error);
        return;
    }
    std::set<std::string> capabilities;
    GVariantIter* raw = nullptr;
    g_variant_get(reply.get(), "(as)", &raw);
    std::unique_ptr<GVariantIter, decltype(&g_variant_iter_free)> names(raw, g_variant_iter_free);
    const gchar* capability = nullptr;
    while (g_variant_iter_next(names.get(), "&s", &capability)) capabilities.insert(capability);
    // Has to be stored before the loop, since sendNotify dereferences it without a check.
    self->m_capabilities = std::move(capabilities);
    for (auto& pending : waiting) self->sendNotify(std::move(pending));
}

// Needs m_capabilities to be set. Takes over `pending` and hands it to the call's callback.
void GdbusNotificationServer::sendNotify(std::unique_ptr<PendingNotify> pending) {
    // A server without body markup would show an escaped body literally, with "&amp;" where the
    // text has "&".
    BodyMarkup markup = m_capabilities->contains("body-markup") ? BodyMarkup::escaped : BodyMarkup::plain;
    // Kept with this notification because serverLeft can reset the capabilities before the answer
    // comes.
    pending->serverPlaysSound = m_capabilities->contains("sound");
    NotifyContent content = notifyContent(pending->notification, senderEntry(pending->notification.sender), markup);

    // Actions are a flat list of key and label pairs. The key "default" is what comes back as the
    // action key in ActionInvoked.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (content.desktopEntry) {
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(content.desktopEntry->c_str()));
    }
    if (content.soundName) {
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(content.soundName->c_str()));
    }
    if (content.soundFile) {
        g_variant_builder_add(&hints, "{sv}", "sound-file", g_variant_new_string(content.soundFile->c_str()));
    }
    // The "as" and "a{sv}" places consume the two builders, so they need no clearing. The result
    // is a floating reference, which the call below takes over.
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", content.applicationName.c_str(), pending->replacesIdentifier,
                                        content.applicationIcon.c_str(), content.summary.c_str(), content.body.c_str(),
                                        &actions, &hints, kServerDecidesExpiry);
    // From release() on, the raw pointer is owned by the pending call, and notifyAnswered takes it
    // back whether the call succeeds, fails or times out.
    g_dbus_connection_call(m_connection, kBusName, kObjectPath, kInterface, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMilliseconds, nullptr, notifyAnswered,
                           pending.release());
}

void GdbusNotificationServer::notifyAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorSlot(failure)));
    if (!reply) {
        pending->reply(std::nullopt, busCallFailure("the notification server refused to show it", failure));
        return;
    }
    Shown shown;
    g_variant_get(reply.get(), "(u)", &shown.serverIdentifier);
    shown.serverPlaysSound = pending->serverPlaysSound;
    pending->reply(shown, "");
}

void GdbusNotificationServer::closeNotification(std::uint32_t serverIdentifier, CloseReply reply) {
    // Auto-start is off because a newly started server would not have this notification. The reply
    // function moves to the heap to outlive this method, and closeAnswered deletes it.
    g_dbus_connection_call(m_connection, kBusName, kObjectPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", serverIdentifier), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kNotifyTimeoutMilliseconds, nullptr, closeAnswered, new CloseReply(std::move(reply)));
}

void GdbusNotificationServer::closeAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CloseReply> reply(static_cast<CloseReply*>(data));
    GErrorPtr failure;
    GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorSlot(failure)));
    (*reply)(answer ? "" : busCallFailure("the notification server did not close it", failure));
}

void GdbusNotificationServer::signalReceived(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                             const gchar* signalName, GVariant* parameters, gpointer data) {
    auto* self = static_cast<GdbusNotificationServer*>(data);
    if (self->m_listener == nullptr) return;
    std::string_view signal = signalName;
    // The type is checked before unpacking because g_variant_get requires a matching format.
    // Signals of another name or shape are dropped.
    if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 serverIdentifier = 0;
        const gchar* actionKey = nullptr;
        // "&s" borrows the text from `parameters`, so it is valid only during this callback.
        g_variant_get(parameters, "(u&s)", &serverIdentifier, &actionKey);
        self->m_listener->notificationActionInvoked(serverIdentifier, actionKey);
    } else if (signal == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 serverIdentifier = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &serverIdentifier, &reason);
        self->m_listener->notificationClosed(serverIdentifier, reason);
    }
}

// An empty remembered owner means no earlier server to report. Going from ":1.7" to ":1.9" reports
// the loss of the first before the second is stored.
void GdbusNotificationServer::serverAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<GdbusNotificationServer*>(data);
    if (!self->m_serverOwner.empty() && self->m_serverOwner != owner) self->serverLeft();
    self->m_serverOwner = owner;
}

void GdbusNotificationServer::serverVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<GdbusNotificationServer*>(data);
    // Also called at the start when no server runs yet: then nothing was shown.
    if (!self->m_serverOwner.empty()) self->serverLeft();
    self->m_serverOwner.clear();
}

// Capabilities are dropped before the listener hears of it, so a notify made from within that
// callback does not use the old server's set.
void GdbusNotificationServer::serverLeft() {
    // The next server may be another program with other capabilities.
    m_capabilities.reset();
    if (m_listener != nullptr) m_listener->notificationServerVanished();
}

}  // namespace wrenly

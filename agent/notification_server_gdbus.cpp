/*
 * Delivers notifications to the desktop's notification server over D-Bus and turns the server's
 * answers and signals into callbacks. A delivery first needs the capabilities of the instance it
 * goes to: `notify` uses the remembered ones or queues the delivery behind a GetCapabilities call,
 * and `sendNotify` then builds the message from them. The answer's sender is recorded in the copy,
 * and later updates and closes read it back to reach that same instance. The name watch keeps the
 * known owner current and drops the capabilities when that owner leaves. Destruction cancels the
 * calls under way, whose replies then never run.
 */
#include "agent/notification_server_gdbus.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "agent/main_loop_call.hpp"
#include "agent/notify_content.hpp"
#include "bus/notification_server_presence.hpp"
#include "bus/session_bus.hpp"

namespace wrenly {
namespace {

constexpr const char* kBusName = kNotificationServerName;
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Notify and GetCapabilities wait for the server's answer however late it comes: the copy that
// it shows at last must be known to leave the screen, when the delivery failed meanwhile (the
// agent tells the tool of a silent server on its own, within the tool's wait).
constexpr int kNoTimeout = G_MAXINT;
// Unlike the calls above, a close gives up after this time, and its reply then gets an error.
constexpr int kCloseTimeoutMilliseconds = 8'000;

constexpr std::int32_t kServerDecidesExpiry = -1;

using NotifyOutcome = NotificationServer::NotifyOutcome;

// An outcome with nothing shown: its kind and why, set on a default outcome. Written as braced
// aggregates with an empty copy, such outcomes had g++ 12 at -O3 lose track of that copy's
// string, and take it for one that may be read uninitialised.
NotifyOutcome notShown(NotifyOutcome::Kind kind, std::string error) {
    NotifyOutcome outcome;
    outcome.kind = kind;
    outcome.error = std::move(error);
    return outcome;
}

// Asks the bus for its own id and blocks until it answers, which happens once, during
// construction. On failure the id is empty, and `uniqueNameOf` then finds no instance for any
// copy.
std::string busIdentifier(GDBusConnection* connection) {
    GVariantPtr reply(g_dbus_connection_call_sync(connection, kFreedesktopBusName, kFreedesktopObjectPath,
                                                  kFreedesktopInterface, "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    if (!reply) return "";
    const gchar* identifier = nullptr;
    // "&s" only borrows the text from `reply`; the returned string copies it before `reply` is
    // released.
    g_variant_get(reply.get(), "(&s)", &identifier);
    return identifier;
}

// The bus's answer when the name has no owner and nothing could be started to own it: it has no
// service file for it, or the server that it started failed (a server that needs a display, over
// SSH, ends with a signal).
bool serverCannotBeReached(const GErrorPtr& failure) {
    // G_DBUS_ERROR_TIMED_OUT is the bus's own error, as when a service that it started does not
    // take its name in time. A wait that runs out on this side is reported as a G_IO_ERROR instead
    // and does not count here.
    if (g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)) {
        return true;
    }
    return activationFailed(failure.get());
}

}  // namespace

// A delivery that waits for the server's capabilities. It holds copies, since the caller's
// references need not last until the answer comes.
struct GdbusNotificationServer::PendingNotify {
    Notification notification;
    std::optional<ServerCopy> replacing;
    std::string destination;  // the server's name, or the unique name of the instance that shows `replacing`
    NotifyReply reply;
};

GdbusNotificationServer::GdbusNotificationServer(GDBusConnection* connection)
    : m_connection(connection), m_busIdentifier(busIdentifier(connection)), m_cancellable(g_cancellable_new()) {
    // No signal name is given, so every signal of the interface on this object path arrives, and
    // `signalReceived` sorts them by name. The subscription holds a plain pointer to this object.
    m_signalSubscription =
        g_dbus_connection_signal_subscribe(m_connection, kBusName, kInterface, nullptr, kObjectPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, signalReceived, this, nullptr);
    // The watch first reports the present state from the event loop. Until then `m_serverOwner` is
    // empty, and a notification without a copy to replace asks for the capabilities first.
    m_serverWatch = g_bus_watch_name_on_connection(m_connection, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   serverAppeared, serverVanished, this, nullptr);
}

GdbusNotificationServer::~GdbusNotificationServer() {
    // The answers still to come would reach a listener that may be gone.
    g_cancellable_cancel(m_cancellable.get());
    // The watch and the subscription both carry `this` as their data, so they must end before the
    // object does.
    g_bus_unwatch_name(m_serverWatch);
    g_dbus_connection_signal_unsubscribe(m_connection, m_signalSubscription);
}

// Takes apart what `sendNotify` recorded: with the bus id "4f1c", the instance "4f1c :1.42" gives
// ":1.42". Unique names mean something on one bus only; on another, ":1.42" may be a different
// program, so a differing bus id gives nothing, as does a missing space or an unknown id of our
// own.
std::optional<std::string> GdbusNotificationServer::uniqueNameOf(const ServerCopy& copy) const {
    size_t separator = copy.instance.find(' ');
    if (m_busIdentifier.empty() || separator == std::string::npos ||
        std::string_view(copy.instance).substr(0, separator) != m_busIdentifier) {
        return std::nullopt;
    }
    return copy.instance.substr(separator + 1);
}

// Sends one method call; `done` runs from the event loop with either a reply or a failure, and not
// at all once the owner has cancelled. It works with whole messages because callers need the
// reply's sender, which tells the instance that answered. A floating `parameters` is taken over by
// the message; null means no arguments.
void GdbusNotificationServer::call(const std::string& destination, const char* method, GVariant* parameters,
                                   int timeoutMilliseconds, MessageReply done) {
    GObjectPtr<GDBusMessage> message(
        g_dbus_message_new_method_call(destination.c_str(), kObjectPath, kInterface, method));
    g_dbus_message_set_body(message.get(), parameters);
    // The bus may start a server for its well-known name; a unique name is one instance, or none.
    auto owned = std::make_unique<MessageReply>(std::move(done));
    g_dbus_connection_send_message_with_reply(m_connection, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                              timeoutMilliseconds, nullptr, m_cancellable.get(), callAnswered,
                                              owned.release());
}

// Takes back the callback that `call` released, so that it is freed on every path, the cancelled
// one included. After a cancel the callback must not run, as it may hold a pointer to a destroyed
// server object.
void GdbusNotificationServer::callAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<MessageReply> done(static_cast<MessageReply*>(data));
    GErrorPtr failure;
    GObjectPtr<GDBusMessage> reply(
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, GErrorSlot(failure)));
    if (cancelledByOwner(failure.get())) return;
    // An error sent by the other side arrives as an ordinary message. It becomes a failure here,
    // so that a non-null reply always means success to the callbacks.
    if (reply && g_dbus_message_to_gerror(reply.get(), GErrorSlot(failure))) reply.reset();
    (*done)(reply.get(), failure);
}

// The reply never runs inside this call, even when the copy's instance cannot be named: that
// outcome is posted to the event loop too.
void GdbusNotificationServer::notify(const Notification& notification, const std::optional<ServerCopy>& replacing,
                                     NotifyReply reply) {
    std::string destination = kBusName;
    if (replacing) {
        std::optional<std::string> uniqueName = uniqueNameOf(*replacing);
        if (!uniqueName) {
            NotifyOutcome gone =
                notShown(NotifyOutcome::Kind::replacedCopyGone, "the server that showed it ran on another session bus");
            runOnMainLoopUnlessCancelled([reply = std::move(reply), gone] { reply(gone); }, m_cancellable.get());
            return;
        }
        destination = *uniqueName;
    }
    auto pending =
        std::make_unique<PendingNotify>(PendingNotify{notification, replacing, destination, std::move(reply)});
    // Remembered capabilities count only for the instance that gave them. With those of ":1.42" at
    // hand, an update of a copy on ":1.42" is sent at once, while one on ":1.40" asks first. An
    // empty owner also asks first, and that call may start the server.
    std::string knownOwner = replacing ? destination : m_serverOwner;
    if (m_capabilities && !knownOwner.empty() && m_capabilities->owner == knownOwner) {
        sendNotify(std::move(pending));
        return;
    }
    // Deliveries to one destination share a single question: of three made before the answer, the
    // first sends GetCapabilities and the other two only join the list.
    auto& waiting = m_waitingForCapabilities[destination];
    waiting.push_back(std::move(pending));
    if (waiting.size() > 1) return;  // asked already
    call(destination, "GetCapabilities", nullptr, kNoTimeout,
         [this, destination](GDBusMessage* reply, const GErrorPtr& failure) {
             capabilitiesReceived(destination, reply, failure);
         });
}

namespace {

// Tells apart the two ways of not reaching a server. A destination such as ":1.42" is one instance
// that nothing can start again, so its copy is gone; the well-known name means that there is no
// server at all. Any other failure is a plain `failed`.
NotificationServer::NotifyOutcome failedOutcome(const std::string& destination, const char* step,
                                                const GErrorPtr& failure) {
    using Kind = NotificationServer::NotifyOutcome::Kind;
    Kind kind = Kind::failed;
    if (serverCannotBeReached(failure)) kind = destination.starts_with(':') ? Kind::replacedCopyGone : Kind::noServer;
    return notShown(kind, busCallFailure(step, failure));
}

}  // namespace

void GdbusNotificationServer::capabilitiesReceived(const std::string& destination, GDBusMessage* reply,
                                                   const GErrorPtr& failure) {
    // The list is taken out of the map before any reply runs. A reply may call `notify` again for
    // the same destination, which then starts a new list and a new question.
    std::vector<std::unique_ptr<PendingNotify>> waiting = std::move(m_waitingForCapabilities[destination]);
    m_waitingForCapabilities.erase(destination);
    if (reply == nullptr) {
        NotifyOutcome outcome =
            failedOutcome(destination, "the notification server did not tell its capabilities", failure);
        for (auto& pending : waiting) pending->reply(outcome);
        return;
    }
    // The sender is the unique name of whoever answered, even when the call went to the well-known
    // name. Without a sender the owner stays empty and matches no later delivery, so the next one
    // asks again.
    Capabilities capabilities{g_dbus_message_get_sender(reply) != nullptr ? g_dbus_message_get_sender(reply) : "", {}};
    GVariant* body = g_dbus_message_get_body(reply);
    // A body of another type leaves the set empty: the waiting notifications still go out, with a
    // plain body and no buttons.
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* raw = nullptr;
        g_variant_get(body, "(as)", &raw);
        std::unique_ptr<GVariantIter, decltype(&g_variant_iter_free)> names(raw, g_variant_iter_free);
        const gchar* capability = nullptr;
        while (g_variant_iter_next(names.get(), "&s", &capability)) capabilities.names.insert(capability);
    }
    // Must be set before the loop, because `sendNotify` reads it without a check. Only one
    // instance's capabilities are kept, so these displace those of another.
    m_capabilities = std::move(capabilities);
    for (auto& pending : waiting) sendNotify(std::move(pending));
}

// Builds and sends the Notify call. `m_capabilities` must hold those of the instance that
// `pending` goes to; both callers see to that.
void GdbusNotificationServer::sendNotify(std::unique_ptr<PendingNotify> pending) {
    const std::set<std::string>& capabilities = m_capabilities->names;
    BodyMarkup markup = capabilities.contains("body-markup") ? BodyMarkup::escaped : BodyMarkup::plain;
    bool serverPlaysSound = capabilities.contains("sound");
    NotifyContent content = notifyContent(pending->notification, senderEntry(pending->notification.sender), markup);
    std::optional<std::string> desktopEntryId = userInfoValue(pending->notification, kDesktopEntryKey);
    std::string label =
        defaultActionLabel(pending->notification, desktopEntryId ? senderEntry(*desktopEntryId) : std::nullopt);

    // The list alternates keys and labels: "default", its label, "button-0", the first button's
    // label, and so on. The server sends the key back in ActionInvoked. The default pair is always
    // sent, the buttons only to a server that announces "actions"; otherwise `buttonsLeftOut`
    // reports their absence.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", label.c_str());
    bool showsButtons = capabilities.contains("actions");
    const std::vector<std::string>& buttons = pending->notification.actions;
    for (std::size_t index = 0; showsButtons && index < buttons.size(); ++index) {
        g_variant_builder_add(&actions, "s", actionKey(index).c_str());
        g_variant_builder_add(&actions, "s", buttons[index].c_str());
    }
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
    if (content.imagePath) {
        g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(content.imagePath->c_str()));
    }
    // The specification gives this hint the type byte, unlike the string hints above.
    if (pending->notification.urgency) {
        g_variant_builder_add(&hints, "{sv}", "urgency",
                              g_variant_new_byte(static_cast<guchar>(*pending->notification.urgency)));
    }
    // The server counts in milliseconds and takes 32 bits. The product is made in 64 bits and then
    // capped: 5 seconds give 5000, while 3,000,000 seconds would give 3,000,000,000 and become
    // 2,147,483,647.
    std::int32_t expireTimeout = kServerDecidesExpiry;
    if (pending->notification.displaySeconds) {
        expireTimeout = static_cast<std::int32_t>(
            std::min<std::int64_t>(std::int64_t{*pending->notification.displaySeconds} * 1000, INT32_MAX));
    }
    // In the specification, 0 asks for a new notification rather than an update.
    std::uint32_t replacesIdentifier = pending->replacing ? pending->replacing->identifier : 0;
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", content.applicationName.c_str(), replacesIdentifier,
                                        content.applicationIcon.c_str(), content.summary.c_str(), content.body.c_str(),
                                        &actions, &hints, expireTimeout);
    // `pending` ends with this method, long before the answer, so what the callback needs is taken
    // out of it first.
    std::string destination = pending->destination;
    NotifyReply reply = std::move(pending->reply);
    bool buttonsLeftOut = !showsButtons && !buttons.empty();
    call(destination, "Notify", arguments, kNoTimeout,
         [this, destination, serverPlaysSound, buttonsLeftOut, reply = std::move(reply)](GDBusMessage* answer,
                                                                                         const GErrorPtr& failure) {
             if (answer == nullptr) {
                 reply(failedOutcome(destination, "the notification server refused to show it", failure));
                 return;
             }
             GVariant* body = g_dbus_message_get_body(answer);
             const gchar* sender = g_dbus_message_get_sender(answer);
             if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || sender == nullptr) {
                 reply(notShown(NotifyOutcome::Kind::failed, "the notification server gave no id for it"));
                 return;
             }
             // The instance comes from the answer's sender, since `destination` may be the
             // well-known name, which does not tell who showed it. Bus id "4f1c" and sender
             // ":1.42" give "4f1c :1.42", the form that `uniqueNameOf` reads.
             NotifyOutcome shown{
                 NotifyOutcome::Kind::shown, {0, m_busIdentifier + " " + sender}, serverPlaysSound, buttonsLeftOut, ""};
             g_variant_get(body, "(u)", &shown.copy.identifier);
             reply(shown);
         });
}

// Counts as closed what the server confirmed and what went away with its instance; a refusal or a
// silence beyond the limit gives the reply an error text.
void GdbusNotificationServer::closeNotification(const ServerCopy& copy, CloseReply reply) {
    std::optional<std::string> uniqueName = uniqueNameOf(copy);
    // A copy of an instance that has left is gone with it: nothing to close.
    if (!uniqueName) {
        runOnMainLoopUnlessCancelled([reply = std::move(reply)] { reply(""); }, m_cancellable.get());
        return;
    }
    call(
        *uniqueName, "CloseNotification", g_variant_new("(u)", copy.identifier), kCloseTimeoutMilliseconds,
        [reply = std::move(reply)](GDBusMessage* answer, const GErrorPtr& failure) {
            bool gone =
                answer == nullptr && (g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                      g_error_matches(failure.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
            reply(answer != nullptr || gone ? "" : busCallFailure("the notification server did not close it", failure));
        });
}

void GdbusNotificationServer::signalReceived(GDBusConnection* connection, const gchar* sender, const gchar*,
                                             const gchar*, const gchar* signalName, GVariant* parameters,
                                             gpointer data) {
    auto* self = static_cast<GdbusNotificationServer*>(data);
    if (self->m_listener == nullptr) return;
    // Only the server's: a click that another client sends to us directly would run a command.
    if (!senderOwnsName(connection, kBusName, sender, self->m_signalSender)) return;
    // The types are checked before unpacking, because `g_variant_get` requires a value that fits
    // its format. Signals with another name or shape are ignored.
    std::string_view signal = signalName;
    if (signal == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 serverIdentifier = 0;
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &serverIdentifier, &token);
        self->m_listener->notificationActivationToken(serverIdentifier, token);
    } else if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 serverIdentifier = 0;
        const gchar* actionKey = nullptr;
        g_variant_get(parameters, "(u&s)", &serverIdentifier, &actionKey);
        self->m_listener->notificationActionInvoked(serverIdentifier, actionKey);
    } else if (signal == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 serverIdentifier = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &serverIdentifier, &reason);
        self->m_listener->notificationClosed(serverIdentifier, reason);
    }
}

void GdbusNotificationServer::serverAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<GdbusNotificationServer*>(data);
    // Covers a name that passes from one server to another with no vanishing reported in between.
    // The first owner seen, or the same one again, is no departure.
    if (!self->m_serverOwner.empty() && self->m_serverOwner != owner) self->serverLeft();
    self->m_serverOwner = owner;
}

void GdbusNotificationServer::serverVanished(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* self = static_cast<GdbusNotificationServer*>(data);
    // The watch also ends this way when our own connection closes: the server may still show
    // everything, for the next agent to take over.
    if (g_dbus_connection_is_closed(connection)) return;
    // Also called at the start when no server runs yet: then nothing was shown.
    if (!self->m_serverOwner.empty()) self->serverLeft();
    // Cleared so that a further vanishing report does not announce the same departure twice.
    self->m_serverOwner.clear();
}

void GdbusNotificationServer::serverLeft() {
    // The next server may be another program with other capabilities.
    m_capabilities.reset();
    // Told last: a listener that calls `notify` from here finds no remembered capabilities and so
    // asks the next server for its own.
    if (m_listener != nullptr) m_listener->notificationServerVanished();
}

}  // namespace wrenly

/*
 * Serves the notification centre's D-Bus interface and turns its method calls into calls on a
 * Handler. Publishing registers the object first and then requests the bus name, and a failure at
 * either step gives up the half-built service. An incoming call must name this agent's centre
 * directory and stay within the notification limit before its ids reach the handler. The reply
 * callback shares ownership of the pending invocation, so the answer goes out when the callback
 * runs, or as an error when its last copy is destroyed. Releasing the name is asynchronous and
 * tied to a cancellable that the destructor cancels.
 */
#include "agent/agent_service.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "agent/main_loop_call.hpp"
#include "bus/session_bus.hpp"
#include "system/glib_handles.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

// GDBus checks incoming calls against these signatures before it calls methodCalled, which
// therefore reads arguments by position without testing their types. Changing an argument's place
// or type here means changing the child indexes there too.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.wrenly.NotificationCentre1">
    <method name="Present">
      <arg name="centre" type="s" direction="in"/>
      <arg name="id" type="t" direction="in"/>
      <arg name="replaced" type="a(tus)" direction="in"/>
      <arg name="server_id" type="u" direction="out"/>
    </method>
    <method name="Withdraw">
      <arg name="centre" type="s" direction="in"/>
      <arg name="removed" type="a(tus)" direction="in"/>
    </method>
    <method name="WithdrawClicked">
      <arg name="centre" type="s" direction="in"/>
      <arg name="clicked" type="a(tus)" direction="in"/>
      <arg name="action" type="s" direction="in"/>
    </method>
    <signal name="Event">
      <arg name="event" type="s"/>
      <arg name="id" type="t"/>
      <arg name="details" type="a{sv}"/>
    </signal>
    <property name="CentreDirectory" type="s" access="read"/>
  </interface>
</node>
)xml";

constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE: no replacement either way
// RequestName can also answer that the name has another owner. Only this code and the next one
// mean that the name is held by this connection.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Answers a method call exactly once: with the reply, or with an error when the handler drops it.
class PendingInvocation {
public:
    // Takes over the reference that GDBus hands to the method handler; answering the call gives it
    // up.
    explicit PendingInvocation(GDBusMethodInvocation* invocation) : m_invocation(invocation) {}
    ~PendingInvocation() {
        // Still set only when no answer was given, for instance when the handler destroyed its
        // last copy of the reply callback without running it.
        if (m_invocation != nullptr)
            returnFailure(PresentFailure::failed, "the notification agent dropped the request");
    }
    PendingInvocation(const PendingInvocation&) = delete;
    PendingInvocation& operator=(const PendingInvocation&) = delete;

    // take() empties the member before GDBus consumes the invocation, so the destructor won't
    // answer again. A second answer would pass null, so a handler may run its reply once at most.
    void returnValue(GVariant* value) { g_dbus_method_invocation_return_value(take(), value); }
    void returnFailure(PresentFailure failure, const std::string& message) {
        returnError(presentFailureName(failure), message);
    }
    void returnError(const char* name, const std::string& message) {
        g_dbus_method_invocation_return_dbus_error(take(), name, message.c_str());
    }
    /// Answers a withdrawal: done, or refused for the reason.
    void returnWithdrawal(const std::string& refusal) {
        // A null value makes GDBus send an empty reply, which fits the withdraw methods because
        // they declare no output arguments.
        if (refusal.empty()) {
            returnValue(nullptr);
        } else {
            returnError("org.freedesktop.DBus.Error.InvalidArgs", refusal);
        }
    }

private:
    GDBusMethodInvocation* take() { return std::exchange(m_invocation, nullptr); }
    GDBusMethodInvocation* m_invocation;  // owned until answered
};

// Used for the error text when the name is taken. It blocks on a round trip to the bus, which
// publish() can afford as it is failing anyway.
std::string ownerDescription(GDBusConnection* connection) {
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_sync(connection, kFreedesktopBusName, kFreedesktopObjectPath,
                                                  kFreedesktopInterface, "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", kCentreBusName), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorSlot(failure)));
    // The owner may have left the bus since RequestName was answered, so a failed lookup still
    // yields words that fit the end of the caller's sentence.
    if (!reply) return "a process whose id the bus does not tell";
    guint32 processIdentifier = 0;
    g_variant_get(reply.get(), "(u)", &processIdentifier);
    return "process " + std::to_string(processIdentifier);
}

}  // namespace

// Only stores its arguments, and m_registration stays 0 until publish() registers the object. The
// connection is kept as a plain pointer without a reference, so it must outlive the service, whose
// destructor still uses it. The Publishing tag lets make_unique reach this public constructor
// while other code can't name the tag.
AgentService::AgentService(Publishing, GDBusConnection* connection, Handler& handler, std::string centreDirectory)
    : m_connection(connection),
      m_handler(handler),
      m_centreDirectory(std::move(centreDirectory)),
      m_cancellable(g_cancellable_new()) {}

std::unique_ptr<AgentService> AgentService::publish(GDBusConnection* connection, Handler& handler,
                                                    std::string centreDirectory, std::string& error) {
    GErrorPtr failure;
    GDBusNodeInfo* rawNode = g_dbus_node_info_new_for_xml(kIntrospection, GErrorSlot(failure));
    // Freed when publish() returns; the registration holds its own reference to the interface
    // description.
    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(rawNode, g_dbus_node_info_unref);
    if (!node) {
        error = std::string("cannot describe the agent's interface: ") + failure->message;
        return nullptr;
    }
    auto service = std::make_unique<AgentService>(Publishing(), connection, handler, std::move(centreDirectory));
    // The null entry is the property setter, which isn't needed because the only property is
    // declared read-only.
    static const GDBusInterfaceVTable vtable = {methodCalled, propertyRead, nullptr, {}};
    // Served before the name is taken, so that calls that started the agent find the object.
    service->m_registration = g_dbus_connection_register_object(connection, kCentreObjectPath, node->interfaces[0],
                                                                &vtable, service.get(), nullptr, GErrorSlot(failure));
    // GDBus gives 0 as the id of a failed registration, and the destructor relies on the same
    // value to know that there is nothing to unregister.
    if (service->m_registration == 0) {
        error = busCallFailure("cannot serve the agent's interface", failure);
        return nullptr;
    }
    // This call waits without running the main loop, so method calls that arrive meanwhile are
    // dispatched only after the loop gets to run. On failure the service's destructor takes the
    // object off the connection again.
    GVariantPtr reply(
        g_dbus_connection_call_sync(connection, kFreedesktopBusName, kFreedesktopObjectPath, kFreedesktopInterface,
                                    "RequestName", g_variant_new("(su)", kCentreBusName, kDoNotQueue),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorSlot(failure)));
    if (!reply) {
        error = busCallFailure((std::string("cannot take the bus name ") + kCentreBusName).c_str(), failure);
        return nullptr;
    }
    guint32 outcome = 0;
    g_variant_get(reply.get(), "(u)", &outcome);
    // Without queueing, a name owned elsewhere is reported at once instead of leaving this agent
    // waiting in line. An outcome of 4 passes too: this very connection already had the name.
    if (outcome != kPrimaryOwner && outcome != kAlreadyOwner) {
        error = std::string("another agent already serves the notification centre: ") + kCentreBusName +
                " belongs to " + ownerDescription(connection);
        return nullptr;
    }
    return service;
}

AgentService::~AgentService() {
    // The bus's answer to a release still to come would reach a handler that may be gone.
    g_cancellable_cancel(m_cancellable.get());
    // Once unregistered, the object gets no further calls with this service as their data.
    // Invocations still pending can be answered afterwards, since they hold no pointer to the
    // service.
    if (m_registration != 0) g_dbus_connection_unregister_object(m_connection, m_registration);
}

// The answer may arrive after the service is destroyed, so the callback gets a heap object with
// its own reference to the cancellable and never touches the service.
void AgentService::releaseName(std::function<void()> released) {
    // What the call's answer needs, whether the service is still there or not.
    struct Releasing {
        GObjectPtr<GCancellable> cancellable;
        std::function<void()> released;
    };
    auto releasing = std::make_unique<Releasing>(
        Releasing{GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(m_cancellable.get()))), std::move(released)});
    g_dbus_connection_call(
        m_connection, kFreedesktopBusName, kFreedesktopObjectPath, kFreedesktopInterface, "ReleaseName",
        g_variant_new("(s)", kCentreBusName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership back before anything else, so that each way out of the callback
            // frees the data.
            std::unique_ptr<Releasing> releasing(static_cast<Releasing*>(data));
            GErrorPtr failure;
            GVariantPtr ignored(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorSlot(failure)));
            // Cancellation means that the service is gone, so `released` must not run. Any other
            // failure falls through and still runs it, so a caller waiting to shut down isn't left
            // hanging.
            if (cancelledByOwner(failure.get())) return;
            // The calls that the bus sent before its answer wait at the default priority: they are
            // handed to the agent first.
            runOnMainLoopUnlessCancelled(std::move(releasing->released), releasing->cancellable.get(), G_PRIORITY_LOW);
        },
        releasing.release());
}

void AgentService::emitEvent(const CentreEvent& event) {
    // A failure here means the connection is closing, which the agent hears of on its own.
    g_dbus_connection_emit_signal(m_connection, nullptr, kCentreObjectPath, kCentreInterface, kCentreEventSignal,
                                  centreEventVariant(event), nullptr);
}

void AgentService::methodCalled(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* methodName, GVariant* parameters, GDBusMethodInvocation* invocation,
                                gpointer data) {
    // The pointer given at registration. It is used only during this call: the reply lambdas below
    // capture the pending invocation and not the service.
    auto* self = static_cast<AgentService*>(data);
    // Shared because std::function must be copyable: all copies of the reply refer to one
    // invocation, and the last to go sends the error if none has answered. The early returns below
    // must therefore answer first to give the caller a precise reason.
    auto pending = std::make_shared<PendingInvocation>(invocation);
    GVariantPtr centre(g_variant_get_child_value(parameters, 0));
    std::string centreDirectory = g_variant_get_string(centre.get(), nullptr);
    // Ids of another centre would name other notifications.
    if (centreDirectory != self->m_centreDirectory) {
        pending->returnFailure(PresentFailure::otherCentre,
                               otherCentreMessage(self->m_centreDirectory, centreDirectory));
        return;
    }
    std::string_view method = methodName;
    // Every method names its notifications in its last array.
    GVariantPtr named(g_variant_get_child_value(parameters, method == "Present" ? 2 : 1));
    // Counted before the ids are converted, so an oversized array costs no conversion. A call that
    // names exactly the limit passes.
    if (std::size_t count = g_variant_n_children(named.get()); count > kMostNotificationsPerCall) {
        std::string limit = std::to_string(kMostNotificationsPerCall);
        logWarning("Refused a call of %s from %s that names %s notifications, more than the %s that one call may name.",
                   {methodName, sender, std::to_string(count), limit});
        pending->returnError("org.freedesktop.DBus.Error.LimitsExceeded",
                             "one call may name at most " + limit + " notifications");
        return;
    }
    std::vector<std::int64_t> identifiers = notificationIdentifiersFrom(named.get());
    if (method == "Present") {
        GVariantPtr identifier(g_variant_get_child_value(parameters, 1));
        self->m_handler.present(static_cast<std::int64_t>(g_variant_get_uint64(identifier.get())), identifiers,
                                [pending](const PresentResult& result) {
                                    // The presence of a server id decides between success and
                                    // failure; `failure` and `error` are read only when it is
                                    // missing.
                                    if (result.serverIdentifier) {
                                        pending->returnValue(g_variant_new("(u)", *result.serverIdentifier));
                                    } else {
                                        pending->returnFailure(result.failure, result.error);
                                    }
                                });
    } else if (method == "Withdraw") {
        self->m_handler.withdraw(identifiers,
                                 [pending](const std::string& refusal) { pending->returnWithdrawal(refusal); });
    } else if (method == "WithdrawClicked") {
        GVariantPtr action(g_variant_get_child_value(parameters, 2));
        std::string label = g_variant_get_string(action.get(), nullptr);
        // The signature has no way to leave the label out, so an empty string stands for a click
        // on no button: "Reply" arrives as an optional holding "Reply", "" as nullopt.
        self->m_handler.withdrawClicked(identifiers, label.empty() ? std::nullopt : std::optional(label),
                                        [pending](const std::string& refusal) { pending->returnWithdrawal(refusal); });
    }
}

// Returns a new value that GDBus takes over, or null with `error` set; GDBus expects one or the
// other.
GVariant* AgentService::propertyRead(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* propertyName, GError** error, gpointer data) {
    auto* self = static_cast<AgentService*>(data);
    if (std::string_view(propertyName) == kCentreDirectoryProperty) {
        return g_variant_new_string(self->m_centreDirectory.c_str());
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", propertyName);
    return nullptr;
}

}  // namespace wrenly

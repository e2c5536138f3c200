/*
 * Puts an object on the bus that turns D-Bus calls into calls of a Handler and carries the
 * handler's answers back. publish parses the interface description, registers the object and then
 * requests the bus name, and hands out a service when all three succeed. From then on GLib calls
 * methodCalled and propertyRead from the event loop, with the service as their data pointer. Each
 * method call travels in a shared PendingInvocation inside the reply callback, so the answer may
 * come long after methodCalled has returned.
 */
#include "desktop/agent_service.hpp"

#include <cstdlib>
#include <utility>

#include "store/centre_directory.hpp"
#include "desktop/session_bus.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

// GDBus checks incoming calls against this description and refuses other methods and argument
// types itself. The format strings in methodCalled rely on that and must change together with it:
// t is a 64-bit id, u a 32-bit one, at an array of 64-bit ids.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.wrenly.NotificationCentre1">
    <method name="Present">
      <arg name="id" type="t" direction="in"/>
      <arg name="server_id" type="u" direction="out"/>
    </method>
    <method name="Withdraw">
      <arg name="ids" type="at" direction="in"/>
    </method>
    <property name="CentreDirectory" type="s" access="read"/>
  </interface>
</node>
)xml";

constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE: no replacement either way
constexpr guint32 kPrimaryOwner = 1;
// The bus answers this when the same connection holds the name already. It shares the number 4
// with kDoNotQueue, but that is a request flag and this a reply code.
constexpr guint32 kAlreadyOwner = 4;

// Answers a method call exactly once: with the reply, or with an error when the handler drops it.
class PendingInvocation {
public:
    explicit PendingInvocation(GDBusMethodInvocation* invocation) : m_invocation(invocation) {}
    ~PendingInvocation() {
        if (m_invocation != nullptr) {
            g_dbus_method_invocation_return_error_literal(m_invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                          "the notification agent dropped the request");
        }
    }
    PendingInvocation(const PendingInvocation&) = delete;
    PendingInvocation& operator=(const PendingInvocation&) = delete;

    void returnValue(GVariant* value) { g_dbus_method_invocation_return_value(take(), value); }
    void returnFailure(const std::string& message) {
        g_dbus_method_invocation_return_error_literal(take(), G_DBUS_ERROR, G_DBUS_ERROR_FAILED, message.c_str());
    }

private:
    // Leaves null behind, so that the destructor sends no second answer. GLib's return functions
    // take over the reference to the invocation, hence no unref here.
    GDBusMethodInvocation* take() { return std::exchange(m_invocation, nullptr); }
    GDBusMethodInvocation* m_invocation;  // owned until answered
};

// Serves the wording of an error message, so a failed lookup, for instance because the owner has
// just left the bus, yields a general phrase instead of an error of its own.
std::string ownerDescription(GDBusConnection* connection) {
    GErrorPtr failure;
    GVariantPtr reply(g_dbus_connection_call_sync(connection, kFreedesktopBusName, kFreedesktopObjectPath,
                                                  kFreedesktopInterface, "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", kCentreBusName), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorSlot(failure)));
    if (!reply) return "a process whose id the bus does not tell";
    guint32 processIdentifier = 0;
    g_variant_get(reply.get(), "(u)", &processIdentifier);
    return "process " + std::to_string(processIdentifier);
}

}  // namespace

AgentService::AgentService(GDBusConnection* connection, Handler& handler, std::string centreDirectory)
    : m_connection(connection), m_handler(handler), m_centreDirectory(std::move(centreDirectory)) {}

std::unique_ptr<AgentService> AgentService::publish(GDBusConnection* connection, Handler& handler,
                                                      std::string centreDirectory, std::string& error) {
    GErrorPtr failure;
    GDBusNodeInfo* rawNode = g_dbus_node_info_new_for_xml(kIntrospection, GErrorSlot(failure));
    // The registration below keeps its own reference to the interface description, so the node may
    // be freed when publish returns.
    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(rawNode, g_dbus_node_info_unref);
    if (!node) {
        error = std::string("cannot describe the agent's interface: ") + failure->message;
        return nullptr;
    }
    std::unique_ptr<AgentService> service(new AgentService(connection, handler, std::move(centreDirectory)));
    static const GDBusInterfaceVTable vtable = {methodCalled, propertyRead, nullptr, {}};
    // Served before the name is taken, so that calls that started the agent find the object.
    service->m_registration = g_dbus_connection_register_object(connection, kCentreObjectPath, node->interfaces[0],
                                                                &vtable, service.get(), nullptr, GErrorSlot(failure));
    // Zero means not registered, and the destructor then has nothing to undo. On the failures
    // further down, returning destroys the service, which takes the object off the connection
    // again.
    if (service->m_registration == 0) {
        error = busCallFailure("cannot serve the agent's interface", failure);
        return nullptr;
    }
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
    // With queueing refused, a name that another connection holds gives the answer 3 (exists),
    // which ends here.
    if (outcome != kPrimaryOwner && outcome != kAlreadyOwner) {
        error = std::string("another agent already serves the notification centre: ") + kCentreBusName +
                " belongs to " + ownerDescription(connection);
        return nullptr;
    }
    return service;
}

AgentService::~AgentService() {
    // The connection holds this object as a bare data pointer, so the registration has to end
    // before the object does. The bus name is not given up here.
    if (m_registration != 0) g_dbus_connection_unregister_object(m_connection, m_registration);
}

void AgentService::methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methodName,
                                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<AgentService*>(data);
    // Shared because std::function copies its callable. When the last copy goes without an answer,
    // the destructor of PendingInvocation sends the error, so the caller is not left waiting for
    // its timeout.
    auto pending = std::make_shared<PendingInvocation>(invocation);
    std::string_view method = methodName;
    if (method == "Present") {
        guint64 identifier = 0;
        g_variant_get(parameters, "(t)", &identifier);
        // The bus carries ids unsigned, the centre uses signed ones: 42 stays 42, while
        // 18446744073709551615 arrives at the handler as -1.
        self->m_handler.present(static_cast<std::int64_t>(identifier),
                                [pending](std::optional<std::uint32_t> serverIdentifier, const std::string& error) {
                                    if (serverIdentifier) {
                                        pending->returnValue(g_variant_new("(u)", *serverIdentifier));
                                    } else {
                                        pending->returnFailure(error);
                                    }
                                });
    } else if (method == "Withdraw") {
        std::vector<std::int64_t> identifiers;
        GVariantPtr array(g_variant_get_child_value(parameters, 0));
        gsize count = 0;
        // Points into the memory of `array`, which must therefore live until the loop has copied
        // the ids. An empty array gives count 0, and the handler gets an empty list.
        const auto* values =
            static_cast<const guint64*>(g_variant_get_fixed_array(array.get(), &count, sizeof(guint64)));
        for (gsize index = 0; index < count; ++index) identifiers.push_back(static_cast<std::int64_t>(values[index]));
        // A null value makes GLib send an empty reply, as Withdraw has no out argument. It goes
        // out when the handler reports that it is done.
        self->m_handler.withdraw(identifiers, [pending]() { pending->returnValue(nullptr); });
    }
}

// GLib takes over the floating value that is returned. A null return has to come with `error` set,
// since GLib builds the caller's error reply from it.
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

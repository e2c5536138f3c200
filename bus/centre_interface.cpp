/*
 * Translates between the centre's C++ types and their D-Bus forms: events, failure names and lists
 * of removed notifications. Both directions of an event use centreEventName and both directions of
 * a failure use one table, so that each name is spelled once. Reading an event is strict about the
 * outer type and the event's name, but passes over details it does not know. The variants built
 * here are floating references, which the GLib call that they are passed to takes over.
 */
#include "bus/centre_interface.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

struct FailureName {
    PresentFailure failure;
    const char* name;
};
// Searched in both directions. The entry for `failed` must stay last, because presentFailureName
// falls back to the last entry.
constexpr FailureName kFailureNames[] = {
    {PresentFailure::otherCentre, "org.wrenly.NotificationCentre1.Error.OtherCentre"},
    {PresentFailure::notInCentre, "org.wrenly.NotificationCentre1.Error.NotInCentre"},
    {PresentFailure::noNotificationServer, "org.wrenly.NotificationCentre1.Error.NoNotificationServer"},
    {PresentFailure::ending, "org.wrenly.NotificationCentre1.Error.Ending"},
    {PresentFailure::failed, "org.freedesktop.DBus.Error.Failed"},
};

// centreEventFrom recognises only the kinds listed here: a new kind left out could be sent, but
// would be dropped on arrival.
constexpr CentreEvent::Kind kEventKinds[] = {
    CentreEvent::Kind::delivered, CentreEvent::Kind::shown,   CentreEvent::Kind::clicked, CentreEvent::Kind::action,
    CentreEvent::Kind::dismissed, CentreEvent::Kind::expired, CentreEvent::Kind::removed,
};

}  // namespace

const char* centreEventName(CentreEvent::Kind kind) {
    switch (kind) {
        case CentreEvent::Kind::delivered:
            return "delivered";
        case CentreEvent::Kind::shown:
            return "shown";
        case CentreEvent::Kind::clicked:
            return "clicked";
        case CentreEvent::Kind::action:
            return "action";
        case CentreEvent::Kind::dismissed:
            return "dismissed";
        case CentreEvent::Kind::expired:
            return "expired";
        // Leaves the switch for the final return, so that the function returns a name on every
        // path without a default case, which would silence the compiler's warning about an
        // unhandled kind.
        case CentreEvent::Kind::removed:
            break;
    }
    return "removed";
}

GVariant* centreEventVariant(const CentreEvent& event) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
    // A group is bytes as the user gave them, which need not be UTF-8.
    if (event.group) g_variant_builder_add(&details, "{sv}", "group", g_variant_new_bytestring(event.group->c_str()));
    // Unlike the group, the label goes out as a D-Bus string, which must be valid UTF-8.
    if (event.action) g_variant_builder_add(&details, "{sv}", "action", g_variant_new_string(event.action->c_str()));
    if (!event.store.empty()) {
        g_variant_builder_add(&details, "{sv}", "store", g_variant_new_string(event.store.c_str()));
    }
    // g_variant_new ends the builder given for a{sv}, so it needs no clearing. The cast matters
    // because a variadic call converts nothing: "t" reads exactly 64 unsigned bits. A click on
    // notification 7 of group "mail", with no store told, gives ("clicked", 7, {"group": "mail"}),
    // the group as bytes.
    return g_variant_new("(sta{sv})", centreEventName(event.kind), static_cast<guint64>(event.identifier), &details);
}

std::optional<CentreEvent> centreEventFrom(GVariant* parameters) {
    // The type is checked before unpacking, since g_variant_get requires a value that matches its
    // format.
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sta{sv})"))) return std::nullopt;
    const gchar* name = nullptr;
    guint64 identifier = 0;
    GVariantIter* rawDetails = nullptr;
    // With "&s" the name points into parameters and must not be freed, while the iterator is newly
    // allocated and is owned by the pointer below.
    g_variant_get(parameters, "(&sta{sv})", &name, &identifier, &rawDetails);
    std::unique_ptr<GVariantIter, decltype(&g_variant_iter_free)> details(rawDetails, g_variant_iter_free);
    CentreEvent event;
    event.identifier = static_cast<std::int64_t>(identifier);
    auto kind = std::find_if(std::begin(kEventKinds), std::end(kEventKinds), [&](CentreEvent::Kind candidate) {
        return std::string_view(name) == centreEventName(candidate);
    });
    if (kind == std::end(kEventKinds)) return std::nullopt;
    event.kind = *kind;
    const gchar* key = nullptr;
    GVariant* rawValue = nullptr;
    // Each round yields a new reference to the value, which GVariantPtr releases; the key is only
    // borrowed.
    while (g_variant_iter_next(details.get(), "{&sv}", &key, &rawValue)) {
        GVariantPtr value(rawValue);
        std::string_view detail = key;
        // A detail with another key or an unexpected type is skipped, and the rest of the event
        // still counts.
        if (detail == "group" && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BYTESTRING)) {
            event.group = g_variant_get_bytestring(value.get());
        } else if (detail == "action" && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
            event.action = g_variant_get_string(value.get(), nullptr);
        } else if (detail == "store" && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
            event.store = g_variant_get_string(value.get(), nullptr);
        }
    }
    return event;
}

const char* presentFailureName(PresentFailure failure) {
    for (const FailureName& entry : kFailureNames) {
        if (entry.failure == failure) return entry.name;
    }
    return kFailureNames[std::size(kFailureNames) - 1].name;
}

// A null name, as GLib gives for an error that did not come from a remote peer, also ends as
// `failed`.
PresentFailure presentFailureNamed(const char* name) {
    for (const FailureName& entry : kFailureNames) {
        if (name != nullptr && std::string_view(name) == entry.name) return entry.failure;
    }
    return PresentFailure::failed;
}

std::string otherCentreMessage(const std::string& agentDirectory, const std::string& toolDirectory) {
    return "the running notification agent keeps its notifications in " + agentDirectory + ", not in " + toolDirectory +
           " (give the agent and the tool the same WRENLY_CENTRE_DIR, or stop the agent)";
}

GVariant* withdrawnNotificationsVariant(const std::vector<WithdrawnNotification>& removed) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(tus)"));
    for (const WithdrawnNotification& notification : removed) {
        // A notification without a server copy still gets its tuple, filled from a default
        // ServerCopy, so that its centre id is not lost.
        ServerCopy copy = notification.serverCopy.value_or(ServerCopy{});
        g_variant_builder_add(&builder, "(tus)", static_cast<guint64>(notification.identifier), copy.identifier,
                              copy.instance.c_str());
    }
    return g_variant_builder_end(&builder);
}

std::vector<std::int64_t> notificationIdentifiersFrom(GVariant* array) {
    std::vector<std::int64_t> identifiers;
    identifiers.reserve(g_variant_n_children(array));
    GVariantIter iterator;
    g_variant_iter_init(&iterator, array);
    guint64 identifier = 0;
    // The two nulls skip the server's id and instance. Order and duplicates are kept: (7, 31,
    // ":1.4") followed by (9, 0, "") gives 7 and 9.
    while (g_variant_iter_next(&iterator, "(tu&s)", &identifier, nullptr, nullptr)) {
        identifiers.push_back(static_cast<std::int64_t>(identifier));
    }
    return identifiers;
}

}  // namespace wrenly

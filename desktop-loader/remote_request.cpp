/*
 * Turns notifications and withdrawals into JSON requests and reads the answers, without touching a
 * connection itself. A caller builds a request with postRequest or withdrawRequest and passes it
 * through requestText, which adds the version. Incoming text goes through readAnswer first;
 * refusalOf and outcomeOf then work on the object it returned. storedDelivery supplies the
 * notification to post from the centre's store.
 */
#include "desktop-loader/remote_request.hpp"

#include <glib.h>

#include <memory>
#include <utility>

#include "store/centre_directory.hpp"
#include "store/store_sqlite.hpp"

namespace wrenly {
namespace {

// Stamped on requests and demanded of answers, so a change here also rejects a desktop that still
// answers with the old number.
constexpr int kProtocolVersion = 1;

}  // namespace

std::string requestText(nlohmann::json request) {
    request["version"] = kProtocolVersion;
    // An indent of -1 keeps the text on one line, as callers that frame by newline need.
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json postRequest(const Notification& notification) {
    // The message is sent even when absent, as an empty string; the optional fields below are left
    // out instead.
    nlohmann::json post = {{"request", "post"}, {"host", g_get_host_name()}, {"message", notification.message.value_or("")}};
    if (notification.title) post["title"] = *notification.title;
    if (notification.subtitle) post["subtitle"] = *notification.subtitle;
    if (notification.soundName) post["sound"] = *notification.soundName;
    if (auto group = userInfoValue(notification, kGroupKey)) post["group"] = *group;
    if (auto open = userInfoValue(notification, kOpenKey)) post["open"] = *open;
    if (notification.urgency) post["urgency"] = urgencyName(*notification.urgency);
    if (notification.displaySeconds) post["timeout"] = *notification.displaySeconds;
    if (notification.icon) post["icon"] = *notification.icon;
    if (!notification.actions.empty()) post["actions"] = notification.actions;
    return post;
}

nlohmann::json withdrawRequest(const std::optional<std::string>& group) {
    nlohmann::json withdrawal = {{"request", "withdraw"}, {"host", g_get_host_name()}};
    // Tests presence, not content: an empty group name is still sent, while a missing field means
    // every group.
    if (group) withdrawal["group"] = *group;
    return withdrawal;
}

std::optional<Notification> storedDelivery(std::int64_t identifier, Presentation& failure) {
    std::string error;
    std::unique_ptr<SqliteNotificationStore> store = SqliteNotificationStore::open(centreStorePath(), error);
    // A store that did not open becomes a failed lookup, so both errors take the same path below.
    StoreResult<std::optional<Notification>> found = store ? store->findNotification(identifier) : StoreFailure(error);
    if (!found) {
        failure = {Presentation::Outcome::failed, found.error()};
        return std::nullopt;
    }
    if (!*found) failure = {Presentation::Outcome::notInCentre, "the centre no longer holds it"};
    return std::move(*found);
}

std::optional<nlohmann::json> readAnswer(const std::string& text) {
    nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    // The order matters: value throws on anything but an object. A missing version reads as 0 and
    // is refused, so {"answer":"ack"} alone gives none.
    if (answer.is_discarded() || !answer.is_object() || answer.value("version", 0) != kProtocolVersion ||
        !answer.contains("answer") || !answer["answer"].is_string()) {
        return std::nullopt;
    }
    return answer;
}

std::string refusalOf(const nlohmann::json& answer) {
    return answer.contains("reason") && answer["reason"].is_string() ? answer["reason"].get<std::string>()
                                                                      : "no reason given";
}

std::optional<NotificationOutcome> outcomeOf(const nlohmann::json& answer) {
    using Kind = NotificationOutcome::Kind;
    // A missing field reads as an empty name, which matches no kind and gives none.
    std::string name = answer.value("outcome", "");
    if (name == "clicked") return NotificationOutcome{Kind::clicked, "", ""};
    if (name == "action") return NotificationOutcome{Kind::action, answer.value("action", ""), ""};
    if (name == "dismissed") return NotificationOutcome{Kind::dismissed, "", ""};
    if (name == "expired") return NotificationOutcome{Kind::expired, "", ""};
    if (name == "removed") return NotificationOutcome{Kind::removed, "", ""};
    return std::nullopt;
}

}  // namespace wrenly

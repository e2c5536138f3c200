#include "wrenly-centre/list_command.hpp"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "system/exit_status.hpp"
#include "store/store_sqlite.hpp"

namespace wrenly {
namespace {

nlohmann::ordered_json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json describe(const UserNotification& notification) {
    nlohmann::ordered_json userInfo = nlohmann::ordered_json::object();
    for (const auto& [key, value] : notification.userInfo) userInfo[key] = value;
    return {
        {"id", notification.identifier.value_or(0)},
        {"sender", notification.sender},
        {"title", optionalText(notification.title)},
        {"subtitle", optionalText(notification.subtitle)},
        {"message", optionalText(notification.informativeText)},
        {"sound", optionalText(notification.soundName)},
        {"userInfo", std::move(userInfo)},
        {"deliveredAt", deliveryDateIso8601(notification.actualDeliveryDate.value_or(0))},
    };
}

}  // namespace

int runListCommand() {
    nlohmann::ordered_json notifications = nlohmann::ordered_json::array();
    std::string error;
    std::unique_ptr<SqliteNotificationStore> store = SqliteNotificationStore::openCentre(error);
    bool listed = store && store->forEachNotification(
                               NotificationSelection{},
                               [&](UserNotification&& notification) { notifications.push_back(describe(notification)); },
                               error);
    if (!listed) {
        std::cerr << "wrenly-centre: " << error << "\n";
        return static_cast<int>(ExitStatus::failure);
    }
    std::cout << notifications.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return static_cast<int>(ExitStatus::success);
}

}  // namespace wrenly

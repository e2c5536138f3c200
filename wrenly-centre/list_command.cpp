#include "wrenly-centre/list_command.hpp"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "store/json_bytes.hpp"
#include "store/store_sqlite.hpp"
#include "system/exit_status.hpp"

namespace wrenly {
namespace {

nlohmann::ordered_json optionalText(const std::optional<std::string>& text) {
    return text ? jsonFromBytes(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json describe(const UserNotification& notification) {
    nlohmann::ordered_json userInfo = nlohmann::ordered_json::object();
    for (const auto& [key, value] : notification.userInfo) userInfo[key] = jsonFromBytes(value);
    return {
        {"id", notification.identifier.value_or(0)},
        {"sender", jsonFromBytes(notification.sender)},
        {"title", optionalText(notification.title)},
        {"subtitle", optionalText(notification.subtitle)},
        {"message", optionalText(notification.informativeText)},
        {"sound", optionalText(notification.soundName)},
        {"userInfo", std::move(userInfo)},
        {"deliveredAt", deliveryDateIso8601(notification.actualDeliveryDate.value_or(0))},
    };
}

void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Writes the array one element at a time, as nlohmann's dump(2) of the whole array would, so
// that memory stays flat however many notifications the centre holds.
class JsonArrayWriter {
public:
    void add(const nlohmann::ordered_json& element) {
        write(m_empty ? "[\n  " : ",\n  ");
        m_empty = false;
        std::string text = element.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        for (size_t line = text.find('\n'); line != std::string::npos; line = text.find('\n', line + 3)) {
            text.insert(line + 1, "  ");
        }
        write(text);
    }
    void finish() { write(m_empty ? "[]\n" : "\n]\n"); }

private:
    bool m_empty = true;
};

}  // namespace

int runListCommand() {
    std::string error;
    std::unique_ptr<SqliteNotificationStore> store = SqliteNotificationStore::openCentre(error);
    JsonArrayWriter array;
    // A store that cannot be opened leaves standard output empty; a failure part-way leaves an
    // incomplete array, and the status says so.
    bool listed = store && store->forEachNotification(
                               NotificationSelection{},
                               [&](UserNotification&& notification) { array.add(describe(notification)); }, error);
    if (!listed) {
        std::fflush(stdout);
        std::cerr << "wrenly-centre: " << error << "\n";
        return static_cast<int>(ExitStatus::failure);
    }
    array.finish();
    return std::fflush(stdout) == 0 ? static_cast<int>(ExitStatus::success) : static_cast<int>(ExitStatus::failure);
}

}  // namespace wrenly

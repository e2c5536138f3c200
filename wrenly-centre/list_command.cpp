#include "wrenly-centre/list_command.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "store/json_bytes.hpp"
#include "system/exit_status.hpp"
#include "system/terminal_text.hpp"

namespace wrenly {
namespace {

// One element of the array, indented as a JSON pretty printer with an indent of two would
// write it inside the array. Written by hand, one notification at a time: the centre may hold
// a hundred thousand, and memory stays flat.
void appendNotification(std::string& json, const Notification& notification) {
    json += "  {\n    \"id\": ";
    json += std::to_string(notification.identifier.value_or(0));
    json += ",\n    \"sender\": ";
    appendJsonBytes(json, notification.sender);
    json += ",\n    \"title\": ";
    appendJsonBytesOrNull(json, notification.title);
    json += ",\n    \"subtitle\": ";
    appendJsonBytesOrNull(json, notification.subtitle);
    json += ",\n    \"message\": ";
    appendJsonBytesOrNull(json, notification.message);
    json += ",\n    \"sound\": ";
    appendJsonBytesOrNull(json, notification.soundName);
    // Only what was given, so that the notifications of runs without these options read as before.
    if (notification.displaySeconds) json += ",\n    \"timeout\": " + std::to_string(*notification.displaySeconds);
    if (notification.urgency) {
        json += ",\n    \"urgency\": \"";
        json += urgencyName(*notification.urgency);
        json += '"';
    }
    if (notification.icon) {
        json += ",\n    \"icon\": ";
        appendJsonBytes(json, *notification.icon);
    }
    if (!notification.actions.empty()) {
        json += ",\n    \"actions\": [";
        for (size_t index = 0; index < notification.actions.size(); ++index) {
            json += index == 0 ? "\n      " : ",\n      ";
            appendJsonBytes(json, notification.actions[index]);
        }
        json += "\n    ]";
    }
    json += ",\n    \"userInfo\": {";
    const char* separator = "\n      ";
    for (const auto& [key, value] : notification.userInfo) {
        json += separator;
        appendJsonBytes(json, key);
        json += ": ";
        appendJsonBytes(json, value);
        separator = ",\n      ";
    }
    json += notification.userInfo.empty() ? "}" : "\n    }";
    json += ",\n    \"deliveredAt\": \"";
    json += deliveryDateIso8601(notification.deliveredAt.value_or(0));
    json += "\"\n  }";
}

void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Elements are gathered up to this size and written in one call.
constexpr size_t kWriteSize = 64 * 1024;

int cannotList(const std::string& error) {
    std::fflush(stdout);
    std::cerr << "wrenly-centre: " << error << "\n";
    return static_cast<int>(ExitStatus::failure);
}

int finishOutput() {
    return std::fflush(stdout) == 0 ? static_cast<int>(ExitStatus::success) : static_cast<int>(ExitStatus::failure);
}

// For shells and their completion: one group id a line. An id that holds a line break would read
// as two, so it is left out; on a terminal, control characters show escaped as in every listing.
int listGroups(SqliteNotificationStore* store, const NotificationSelection& selection, std::string& error) {
    const bool toTerminal = isTerminal(STDOUT_FILENO);
    bool listed = store && store->forEachGroup(
                               selection,
                               [&](std::string&& group) {
                                   if (group.find('\n') != std::string::npos) return;
                                   write(toTerminal ? terminalSafeText(group) : group);
                                   write("\n");
                               },
                               error);
    return listed ? finishOutput() : cannotList(error);
}

}  // namespace

int runListCommand(const NotificationSelection& selection, ListFormat format) {
    std::string error;
    std::unique_ptr<SqliteNotificationStore> store = SqliteNotificationStore::openCentre(error);
    if (format == ListFormat::groupIdentifiers) return listGroups(store.get(), selection, error);
    bool empty = true;
    std::string pending;
    pending.reserve(kWriteSize + 4096);
    bool listed = store && store->forEachNotification(
                               selection,
                               [&](Notification&& notification) {
                                   pending += empty ? "[\n" : ",\n";
                                   empty = false;
                                   appendNotification(pending, notification);
                                   if (pending.size() < kWriteSize) return;
                                   write(pending);
                                   pending.clear();
                               },
                               error);
    write(pending);
    // A store that cannot be opened leaves standard output empty; a failure part-way leaves an
    // incomplete array, and the status says so.
    if (!listed) return cannotList(error);
    write(empty ? "[]\n" : "\n]\n");
    return finishOutput();
}

}  // namespace wrenly

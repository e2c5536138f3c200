#pragma once

// The desktop module interface's plain values and their C++ counterparts, for both sides of it.
// The C values borrow the bytes of the C++ ones that they are made from: they live no longer.

#include <optional>
#include <string>
#include <vector>

#include "desktop-loader/desktop_module_interface.h"
#include "desktop-loader/withdrawn_notification.hpp"

namespace wrenly {

inline wrenly_text moduleText(const std::string& text) { return {text.data(), text.size()}; }

inline wrenly_text moduleText(const std::optional<std::string>& text) {
    return text ? moduleText(*text) : wrenly_text{nullptr, 0};
}

inline std::string textFromModule(wrenly_text text) {
    return text.data != nullptr ? std::string(text.data, text.size) : std::string();
}

inline std::optional<std::string> optionalTextFromModule(wrenly_text text) {
    if (text.data == nullptr) return std::nullopt;
    return std::string(text.data, text.size);
}

/// A sink that puts the text into `target`, which must outlive the call that it is given to.
/// Only running out of memory can make it fail, and that ends the process, as nothing may be
/// thrown across the interface.
inline wrenly_text_sink moduleSink(std::string& target) {
    return {
        [](void* userData, wrenly_text text) noexcept { *static_cast<std::string*>(userData) = textFromModule(text); },
        &target};
}

inline void putText(wrenly_text_sink sink, const std::string& text) noexcept {
    if (sink.put != nullptr) sink.put(sink.user_data, moduleText(text));
}

inline std::vector<wrenly_withdrawn_notification> moduleNotifications(
    const std::vector<WithdrawnNotification>& notifications) {
    std::vector<wrenly_withdrawn_notification> values;
    values.reserve(notifications.size());
    for (const WithdrawnNotification& notification : notifications) {
        wrenly_withdrawn_notification value{notification.identifier, 0, {nullptr, 0}};
        if (notification.serverCopy) {
            value.server_identifier = notification.serverCopy->identifier;
            value.server_instance = moduleText(notification.serverCopy->instance);
        }
        values.push_back(value);
    }
    return values;
}

inline WithdrawnNotification notificationFromModule(const wrenly_withdrawn_notification& value) {
    WithdrawnNotification notification{value.identifier, std::nullopt};
    if (value.server_instance.data != nullptr) {
        notification.serverCopy = ServerCopy{value.server_identifier, textFromModule(value.server_instance)};
    }
    return notification;
}

inline std::vector<WithdrawnNotification> notificationsFromModule(const wrenly_withdrawn_notification* values,
                                                                  size_t count) {
    std::vector<WithdrawnNotification> notifications;
    notifications.reserve(count);
    for (size_t index = 0; index < count; ++index) notifications.push_back(notificationFromModule(values[index]));
    return notifications;
}

}  // namespace wrenly

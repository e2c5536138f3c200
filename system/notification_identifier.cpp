/*
 * Reads a whole text as one signed 64-bit decimal number.
 */
#include "system/notification_identifier.hpp"

#include <charconv>

namespace wrenly {

std::optional<std::int64_t> parseNotificationIdentifier(std::string_view text) {
    std::int64_t identifier = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), identifier);
    // "12a" parses as 12, so only the end check rejects it.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return identifier;
}

}  // namespace wrenly

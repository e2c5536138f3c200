#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wrenly {

/// The notification id that a click names, written in decimal; none for any other text.
std::optional<std::int64_t> parseNotificationIdentifier(std::string_view text);

}  // namespace wrenly

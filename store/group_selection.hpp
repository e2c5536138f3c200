#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// The group id that stands for every group in a listing or a removal.
inline constexpr const char* kEveryGroup = "ALL";

/// The centre's selection for a group id: "ALL" selects every notification, any other text
/// exactly the notifications whose group equals it, case and spaces included.
inline std::optional<std::string> groupSelection(const std::string& group) {
    if (group == kEveryGroup) return std::nullopt;
    return group;
}

}  // namespace wrenly

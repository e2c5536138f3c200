#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// The group id that stands for every group in a listing or a removal.
inline constexpr const char* kEveryGroup = "ALL";

/// The centre's selection for a group ID: "ALL" selects every notification, any other text
/// exactly the notifications whose "groupID" equals it, case and spaces included.
inline std::optional<std::string> groupSelection(const std::string& groupID) {
    if (groupID == kEveryGroup) return std::nullopt;
    return groupID;
}

}  // namespace wrenly

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/notification.hpp"

namespace wrenly {

/// The user-info as stores up to version 6 kept it in one column: a compact JSON object whose
/// values are in appendJsonBytes' form, so that each keeps its exact bytes. Read and written by
/// the migrations alone; later stores keep each key in a column of its own.
std::string encodeUserInfo(const UserInfo& userInfo);

/// None when the text is not such an object.
std::optional<UserInfo> decodeUserInfo(std::string_view text);

}  // namespace wrenly

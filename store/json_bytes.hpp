#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "store/user_notification.hpp"

namespace wrenly {

/// Texts are bytes on Linux, but a JSON string holds Unicode only. Bytes that are valid UTF-8
/// become a JSON string; any others become an array of their byte values (0-255), as the
/// systemd journal shows such fields, so that every value keeps its exact bytes.
nlohmann::ordered_json jsonFromBytes(std::string_view bytes);

/// The bytes that jsonFromBytes made the value from; none when it is neither form.
std::optional<std::string> bytesFromJson(const nlohmann::ordered_json& value);

/// The user-info as the store keeps it: a JSON object whose values are in the form above.
std::string encodeUserInfo(const UserInfo& userInfo);

/// None when the text is not such an object.
std::optional<UserInfo> decodeUserInfo(std::string_view text);

}  // namespace wrenly

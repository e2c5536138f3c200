#include "store/json_bytes.hpp"

#include "system/utf8.hpp"

namespace wrenly {

nlohmann::ordered_json jsonFromBytes(std::string_view bytes) {
    if (std::optional<std::string> text = decodeUtf8(std::string(bytes))) return std::move(*text);
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (char byte : bytes) values.push_back(static_cast<unsigned char>(byte));
    return values;
}

std::optional<std::string> bytesFromJson(const nlohmann::ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_array()) return std::nullopt;
    std::string bytes;
    for (const auto& element : value) {
        if (!element.is_number_unsigned() || element.get<unsigned>() > 255) return std::nullopt;
        bytes.push_back(static_cast<char>(element.get<unsigned>()));
    }
    return bytes;
}

std::string encodeUserInfo(const UserInfo& userInfo) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : userInfo) object[key] = jsonFromBytes(value);
    return object.dump();
}

std::optional<UserInfo> decodeUserInfo(std::string_view text) {
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    UserInfo userInfo;
    for (const auto& [key, value] : object.items()) {
        std::optional<std::string> bytes = bytesFromJson(value);
        if (!bytes) return std::nullopt;
        userInfo.emplace(key, std::move(*bytes));
    }
    return userInfo;
}

}  // namespace wrenly

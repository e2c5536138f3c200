#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenly {

/// Texts are bytes on Linux, but a JSON string holds Unicode only. Appends the bytes to `json`
/// as a JSON string when they are valid UTF-8, escaped as nlohmann's dump escapes them, and as
/// an array of their byte values (0-255) otherwise, as the systemd journal shows such fields:
/// every value keeps its exact bytes.
void appendJsonBytes(std::string& json, std::string_view bytes);

/// As appendJsonBytes, and null for none.
void appendJsonBytesOrNull(std::string& json, const std::optional<std::string>& bytes);

}  // namespace wrenly

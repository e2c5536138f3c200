#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// The text that the bytes spell in UTF-8, or none when they are not valid UTF-8.
std::optional<std::string> decodeUtf8(std::string bytes);

}  // namespace wrenly

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenly::platform {

bool standardInputIsTerminal();

/// Every byte of standard input up to its end; none when it cannot be read (a closed descriptor).
std::optional<std::string> readStandardInputToEnd();

/// The text that the bytes spell in UTF-8, or none when they are not valid UTF-8.
std::optional<std::string> decodeUtf8(std::string bytes);

}  // namespace wrenly::platform

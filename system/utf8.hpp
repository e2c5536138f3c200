#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly {

/// The text that the bytes spell in UTF-8, or none when they are not valid UTF-8.
std::optional<std::string> decodeUtf8(std::string bytes);

/// Whether the bytes are valid UTF-8; U+0000 is.
bool isUtf8(std::string_view bytes);

/// Whether the text holds a control character: C0 (tab and line feed included), DEL, or C1
/// (U+0080 to U+009F). Exact for UTF-8; other bytes above 0x7F are no control characters to it.
bool containsControlCharacter(std::string_view text);

/// How many of the bytes to keep so that a limit that cut the last character in two does not
/// leave its first bytes behind: all of them, or up to three fewer.
std::size_t lengthWithoutCutCharacter(std::string_view bytes);

}  // namespace wrenly

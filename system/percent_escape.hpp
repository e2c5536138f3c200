#pragma once

#include <string>
#include <string_view>

namespace wrenly {

/// The text with every byte that may not stand in a URL written as %XX (a space becomes %20,
/// a character outside ASCII one %XX per UTF-8 byte). Letters, digits, "-._~" and the characters
/// that give a URL its structure pass unchanged; so does a "%" that already starts an escape.
std::string addingPercentEscapes(std::string_view text);

}  // namespace wrenly

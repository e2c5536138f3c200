/*
 * Strips at most one leading backslash, so \\[x gives \[x and an empty value stays empty.
 */
#include "wrenly-notifier/option_lookup.hpp"

namespace wrenly {

std::optional<std::string> OptionLookup::value(std::string_view key) const {
    std::optional<std::string> value = m_options.rawValue(key);
    if (value && value->starts_with('\\')) value->erase(0, 1);
    return value;
}

}  // namespace wrenly

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wrenly-notifier/user_defaults.hpp"

namespace wrenly {

/// The option lookup over the user defaults. A string value loses one leading backslash, so
/// that a user can write "\[" for a value whose first character the argument reader would
/// otherwise misread.
class SubscriptAndUnescape {
public:
    explicit SubscriptAndUnescape(const UserDefaults& defaults) : m_defaults(defaults) {}

    std::optional<std::string> objectForKeyedSubscript(std::string_view key) const;
    std::optional<std::string> operator[](std::string_view key) const { return objectForKeyedSubscript(key); }

private:
    const UserDefaults& m_defaults;
};

}  // namespace wrenly

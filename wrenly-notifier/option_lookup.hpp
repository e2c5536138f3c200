#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wrenly-notifier/command_line_options.hpp"

namespace wrenly {

/// How the operations read the command-line options. A value loses one leading backslash, so
/// that a user can write "\[" for a value whose first character the argument reader would
/// otherwise misread.
class OptionLookup {
public:
    explicit OptionLookup(const CommandLineOptions& options) : m_options(options) {}

    /// The option's value, none when it was not given.
    std::optional<std::string> value(std::string_view key) const;

private:
    const CommandLineOptions& m_options;
};

}  // namespace wrenly

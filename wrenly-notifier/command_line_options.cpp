/*
 * Parses the arguments once, in the constructor, into a map that later lookups only read.
 */
#include "wrenly-notifier/command_line_options.hpp"

namespace wrenly {

CommandLineOptions::CommandLineOptions(std::span<const std::string> argumentsAfterProgramPath) {
    const auto& arguments = argumentsAfterProgramPath;
    for (size_t index = 0; index + 1 < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument.size() > 1 && argument[0] == '-') {
            m_values.insert_or_assign(argument.substr(1), arguments[index + 1]);
            // Steps past the value: in "-message -title" the second word is stored as the message
            // and never read as a key.
            ++index;
        }
    }
}

std::optional<std::string> CommandLineOptions::rawValue(std::string_view key) const {
    auto found = m_values.find(key);
    if (found == m_values.end()) return std::nullopt;
    return found->second;
}

}  // namespace wrenly

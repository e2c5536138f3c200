/*
 * Turns -key value pairs into a map, which standardUserDefaults builds once from the process
 * arguments.
 */
#include "wrenly-notifier/user_defaults.hpp"

#include "wrenly-notifier/application.hpp"

namespace wrenly {

UserDefaults::UserDefaults(std::span<const std::string> argumentsAfterProgramPath) {
    const auto& arguments = argumentsAfterProgramPath;
    // Stops before the last argument, since a key needs one after it: -title Hi -x stores title=Hi
    // alone.
    for (size_t index = 0; index + 1 < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument.size() > 1 && argument[0] == '-') {
            // The next argument is the value even with a leading dash; a repeated key keeps its
            // last value.
            m_values.insert_or_assign(argument.substr(1), arguments[index + 1]);
            ++index;
        }
    }
}

const UserDefaults& UserDefaults::standardUserDefaults() {
    static const UserDefaults defaults = [] {
        std::span<const std::string> arguments = processArguments();
        // subspan(1) on an empty span would be undefined behaviour.
        return UserDefaults(arguments.empty() ? arguments : arguments.subspan(1));
    }();
    return defaults;
}

std::optional<std::string> UserDefaults::objectForKey(std::string_view key) const {
    auto found = m_values.find(key);
    if (found == m_values.end()) return std::nullopt;
    return found->second;
}

}  // namespace wrenly

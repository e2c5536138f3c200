/*
 * Sorts a command's arguments into options with values, flags and operands in one pass from left
 * to right. Options and operands may be mixed until "--", and names must match whole, so
 * "--group=x" is unknown where "--group" is allowed. The first error ends the pass and discards
 * what was read.
 */
#include "wrenly-centre/command_arguments.hpp"

#include <algorithm>

namespace wrenly {

std::optional<std::string> CommandArguments::value(std::string_view name) const {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

std::optional<CommandArguments> parseCommandArguments(std::span<const char* const> arguments,
                                                      std::initializer_list<std::string_view> valueOptions,
                                                      std::initializer_list<std::string_view> flagOptions,
                                                      std::string& error) {
    CommandArguments parsed;
    bool optionsEnded = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        std::string_view argument = arguments[index];
        // A lone "-" and an empty argument are operands. After "--" everything is, even a second
        // "--": "-- -x --" gives "-x" and "--".
        if (optionsEnded || !argument.starts_with('-') || argument == "-") {
            parsed.operands.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::string name(argument);
        if (parsed.values.contains(name) || parsed.flags.contains(name)) {
            error = name + " is given twice";
            return std::nullopt;
        }
        if (std::ranges::find(flagOptions, argument) != flagOptions.end()) {
            parsed.flags.insert(name);
        } else if (std::ranges::find(valueOptions, argument) != valueOptions.end()) {
            if (index + 1 == arguments.size()) {
                error = name + " takes a value";
                return std::nullopt;
            }
            // Stepping the index here keeps the loop from reading the value as an option: "--group
            // --sender" sets the group to "--sender".
            parsed.values.emplace(name, arguments[++index]);
        } else {
            error = "unknown option " + name;
            return std::nullopt;
        }
    }
    return parsed;
}

}  // namespace wrenly

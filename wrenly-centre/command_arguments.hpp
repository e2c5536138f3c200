#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly {

/// What follows a command's name: long options, with or without a value, and operands.
struct CommandArguments {
    std::map<std::string, std::string, std::less<>> values;  // "--name VALUE", by name
    std::set<std::string, std::less<>> flags;                // "--name"
    std::vector<std::string> operands;

    std::optional<std::string> value(std::string_view name) const;
    bool flag(std::string_view name) const { return flags.contains(name); }
};

/// Reads the arguments after a command's name. Options in `valueOptions` take the next argument as
/// their value, whatever it holds; those in `flagOptions` take none; "--" ends the options, so that
/// an operand may begin with a dash. None, with a one-line `error`, for an unknown option, an
/// option given twice, or a value missing at the end.
std::optional<CommandArguments> parseCommandArguments(std::span<const char* const> arguments,
                                                      std::initializer_list<std::string_view> valueOptions,
                                                      std::initializer_list<std::string_view> flagOptions,
                                                      std::string& error);

}  // namespace wrenly

#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wrenly {

/// The command line read as name-value pairs. An argument that begins with "-" and has more
/// characters names a key (without that dash); the next argument, whatever it begins with, is
/// its value. A name at the end without a value sets nothing, a later value for a key wins, and
/// any other argument is ignored. Values are always plain strings.
class CommandLineOptions {
public:
    explicit CommandLineOptions(std::span<const std::string> argumentsAfterProgramPath);

    /// The value as given, none when the option was not given.
    std::optional<std::string> rawValue(std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> m_values;
};

}  // namespace wrenly

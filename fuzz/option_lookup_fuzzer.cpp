// The argument reader and the option lookup over it: an input is a command line, its arguments
// separated by NUL bytes as in /proc/PID/cmdline. Every key that the command line names must come
// back with the value that followed its last naming, and the lookup must drop exactly one leading
// backslash from it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "wrenly-notifier/command_line_options.hpp"
#include "wrenly-notifier/option_lookup.hpp"

using wrenly::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0;;) {
        std::size_t end = input.find('\0', start);
        arguments.push_back(input.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }

    // The reader as its contract states it, written plainly.
    std::map<std::string, std::string> expected;
    for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index].size() > 1 && arguments[index][0] == '-') {
            expected[arguments[index].substr(1)] = arguments[index + 1];
            ++index;
        }
    }

    wrenly::CommandLineOptions options(arguments);
    wrenly::OptionLookup lookup(options);
    for (const auto& [key, value] : expected) {
        std::optional<std::string> read = options.rawValue(key);
        require(read == value, "a key reads the value after its last naming");
        std::optional<std::string> looked = lookup.value(key);
        require(looked.has_value(), "the lookup finds every key the reader has");
        require(*looked == (value.starts_with('\\') ? value.substr(1) : value),
                "the lookup drops one leading backslash and nothing else");
    }
    // Every argument tried as a key: none that the command line does not name is found.
    for (const std::string& argument : arguments) {
        for (const std::string& key : {argument, argument.size() > 1 ? argument.substr(1) : std::string()}) {
            require(options.rawValue(key).has_value() == expected.contains(key), "no key appears from nowhere");
        }
    }
    return 0;
}

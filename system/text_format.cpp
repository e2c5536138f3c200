/*
 * Expands a format in one left-to-right pass that looks at two characters at a time and steps over
 * both when they form a placeholder.
 */
#include "system/text_format.hpp"

namespace wrenly {

std::string formatText(std::string_view format, FormatArguments arguments) {
    static constexpr std::string_view kAbsent = "(null)";
    std::string text;
    auto argument = arguments.begin();
    for (size_t position = 0; position < format.size(); ++position) {
        std::string_view placeholder = format.substr(position, 2);
        // Tested from the left, "%%s" gives "%s" and takes no argument.
        if (placeholder == "%%") {
            text += '%';
            ++position;
        } else if (placeholder == "%s") {
            text += argument != arguments.end() ? argument++->value_or(kAbsent) : kAbsent;
            ++position;
        } else {
            text += format[position];
        }
    }
    return text;
}

}  // namespace wrenly

/*
 * Fills "%@" placeholders in one pass over the format, so a "%@" inside an argument is copied, not
 * filled.
 */
#include "system/string_format.hpp"

namespace wrenly {

std::string stringWithFormat(std::string_view format, FormatArguments arguments) {
    static constexpr std::string_view kAbsent = "(null)";
    std::string text;
    auto argument = arguments.begin();
    for (size_t position = 0; position < format.size(); ++position) {
        if (format.compare(position, 2, "%@") != 0) {
            text += format[position];
            continue;
        }
        if (argument != arguments.end()) {
            text += argument->value_or(kAbsent);
            ++argument;
        } else {
            text += kAbsent;
        }
        // Steps onto the "@", and the loop's own step then passes it.
        ++position;
    }
    return text;
}

}  // namespace wrenly

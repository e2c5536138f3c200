#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly {

/// Values for the "%s" placeholders of a format, in order; an absent one is written as "(null)",
/// as glibc's printf writes a null string.
using FormatArguments = std::initializer_list<std::optional<std::string_view>>;

/// The format with each "%s" replaced by the text of the next argument ("(null)" once they run
/// out) and each "%%" by "%"; every other character, a lone "%" included, stands as it is. An
/// argument's text is never read as a format.
std::string formatText(std::string_view format, FormatArguments arguments);

}  // namespace wrenly

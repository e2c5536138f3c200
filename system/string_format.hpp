#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly {

/// Values for "%@" placeholders, in order; an absent one is written as "(null)".
using FormatArguments = std::initializer_list<std::optional<std::string_view>>;

/// The format with each "%@" replaced by the text of the next argument.
std::string stringWithFormat(std::string_view format, FormatArguments arguments);

}  // namespace wrenly

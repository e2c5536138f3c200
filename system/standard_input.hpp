#pragma once

#include <optional>
#include <string>

namespace wrenly {

bool standardInputIsTerminal();

/// Every byte of standard input up to its end; none when it cannot be read (a closed descriptor).
std::optional<std::string> readStandardInputToEnd();

}  // namespace wrenly

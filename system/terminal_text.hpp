#pragma once

#include <string>
#include <string_view>

namespace wrenly {

/// Whether the descriptor is a terminal, which would act on control sequences in what it is given.
bool isTerminal(int descriptor);

/// The text as a terminal is to show it, so that a notification's texts or a command's output
/// cannot retitle the window, move the cursor or clear the screen: every control character other
/// than tab and newline (C0, DEL and C1) and every byte that is not part of a UTF-8 character is
/// written as a visible escape, as C and the shell's $'...' write it: "\a", "\b", "\e", "\f",
/// "\r", "\v", and "\xNN" for any other byte (a C1 character is two of those). Everything else,
/// a backslash included, stays as it is, so text without control characters looks the same on a
/// terminal as in a file.
std::string terminalSafeText(std::string_view text);

}  // namespace wrenly

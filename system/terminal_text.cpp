/*
 * Rewrites control bytes as visible escapes. terminalSafeText walks the text one character at a
 * time: ASCII is decided by isAsciiControl, anything longer is first validated by GLib, and both
 * paths hand the bytes they reject to appendEscaped. isTerminal stands apart: terminalSafeText
 * does not ask it.
 */
#include "system/terminal_text.hpp"

#include <glib.h>
#include <unistd.h>

#include <utility>

namespace wrenly {
namespace {

// The controls that C and the shell's $'...' write by name.
constexpr std::pair<char, char> kNamedEscapes[] = {{'\a', 'a'}, {'\b', 'b'}, {'\x1b', 'e'},
                                                   {'\f', 'f'}, {'\r', 'r'}, {'\v', 'v'}};

// Looks for a short name first and falls back to two hex digits: 0x1B gives "\e", 0x9B gives
// "\x9b".
void appendEscaped(std::string& shown, unsigned char byte) {
    for (auto [control, name] : kNamedEscapes) {
        if (byte == static_cast<unsigned char>(control)) {
            shown += '\\';
            shown += name;
            return;
        }
    }
    static constexpr char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0x0F];
}

bool isAsciiControl(unsigned char byte) { return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F; }

}  // namespace

bool isTerminal(int descriptor) { return isatty(descriptor) == 1; }

std::string terminalSafeText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        // Through unsigned char, since a signed char above 0x7F would be negative and pass for
        // ASCII below.
        auto byte = static_cast<unsigned char>(text[position]);
        if (byte < 0x80) {
            if (isAsciiControl(byte)) {
                appendEscaped(shown, byte);
            } else {
                shown += static_cast<char>(byte);
            }
            ++position;
            continue;
        }
        const char* start = text.data() + position;
        gunichar character = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - position));
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            // Not UTF-8: a terminal in an 8-bit mode would take 0x9B for CSI.
            appendEscaped(shown, byte);
            // Only one byte is given up, so a valid character right after a stray byte is still
            // found.
            ++position;
            continue;
        }
        size_t length = static_cast<size_t>(g_utf8_skip[byte]);
        // U+009B arrives as 0xC2 0x9B and leaves as "\xc2\x9b".
        bool isC1Control = character >= 0x80 && character <= 0x9F;
        for (size_t index = 0; index < length; ++index) {
            if (isC1Control) {
                appendEscaped(shown, static_cast<unsigned char>(start[index]));
            } else {
                shown += start[index];
            }
        }
        position += length;
    }
    return shown;
}

}  // namespace wrenly

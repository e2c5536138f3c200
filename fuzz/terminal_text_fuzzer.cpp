// Text as a terminal is shown it: what comes out is UTF-8 holding no control character but tab and
// newline (C0, DEL, C1); text without one comes out unchanged; and text without a backslash can be
// read back from what is shown, as the shell reads $'...'.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "system/terminal_text.hpp"

using wrenly::fuzz::require;

namespace {

bool isControl(gunichar character) {
    return (character < 0x20 && character != '\t' && character != '\n') || (character >= 0x7F && character <= 0x9F);
}

bool hasControl(std::string_view text) {
    for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
        if (isControl(g_utf8_get_char(at))) return true;
    }
    return false;
}

int hexValue(char digit) { return g_ascii_xdigit_value(digit); }

// The escapes that the shown text uses, read back; none when one is not of them.
std::optional<std::string> unescaped(std::string_view shown) {
    std::string text;
    for (std::size_t index = 0; index < shown.size(); ++index) {
        if (shown[index] != '\\') {
            text += shown[index];
            continue;
        }
        if (++index >= shown.size()) return std::nullopt;
        static constexpr std::string_view kNamed =
            "a\ab\be\x1b"
            "f\fr\rv\v";  // name, control, ...
        if (size_t named = kNamed.find(shown[index]); named != std::string_view::npos && named % 2 == 0) {
            text += kNamed[named + 1];
        } else if (shown[index] == 'x' && index + 2 < shown.size() && hexValue(shown[index + 1]) >= 0 &&
                   hexValue(shown[index + 2]) >= 0) {
            text += static_cast<char>(hexValue(shown[index + 1]) * 16 + hexValue(shown[index + 2]));
            index += 2;
        } else {
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string shown = wrenly::terminalSafeText(text);
    require(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr), "what is shown is UTF-8");
    require(!hasControl(shown), "no control character reaches the terminal");
    bool plain = g_utf8_validate_len(text.data(), text.size(), nullptr) && !hasControl(text);
    if (plain) require(shown == text, "text without controls is shown as it is");
    if (text.find('\\') == std::string_view::npos) {
        require(unescaped(shown) == std::string(text), "what is shown reads back as the text");
    }
    return 0;
}

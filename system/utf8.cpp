#include "system/utf8.hpp"

#include <glib.h>

#include <string_view>

namespace wrenly {

bool isUtf8(std::string_view bytes) {
    // GLib refuses NUL bytes inside a length-bounded validation, but U+0000 is valid UTF-8:
    // validate the runs between them.
    for (;;) {
        size_t nul = bytes.find('\0');
        std::string_view run = bytes.substr(0, nul);
        if (!g_utf8_validate(run.data(), static_cast<gssize>(run.size()), nullptr)) return false;
        if (nul == std::string_view::npos) return true;
        bytes.remove_prefix(nul + 1);
    }
}

std::optional<std::string> decodeUtf8(std::string bytes) {
    if (!isUtf8(bytes)) return std::nullopt;
    return bytes;
}

bool containsControlCharacter(std::string_view text) {
    for (size_t index = 0; index < text.size(); ++index) {
        auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // UTF-8 writes U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F.
        if (byte == 0xC2 && index + 1 < text.size() && (static_cast<unsigned char>(text[index + 1]) & 0xE0) == 0x80) {
            return true;
        }
    }
    return false;
}

std::size_t lengthWithoutCutCharacter(std::string_view bytes) {
    // A character is at most four bytes: its lead byte, if cut off from some of its
    // continuation bytes, is among the last three.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        size_t length = byte >= 0xC0 ? static_cast<size_t>(g_utf8_skip[byte]) : 1;
        return length > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

}  // namespace wrenly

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

}  // namespace wrenly

#include "system/utf8.hpp"

#include <glib.h>

#include <string_view>

namespace wrenly {

std::optional<std::string> decodeUtf8(std::string bytes) {
    // GLib refuses NUL bytes inside a length-bounded validation, but U+0000 is valid UTF-8:
    // validate the runs between them.
    std::string_view rest(bytes);
    for (;;) {
        size_t nul = rest.find('\0');
        std::string_view run = rest.substr(0, nul);
        if (!g_utf8_validate(run.data(), static_cast<gssize>(run.size()), nullptr)) return std::nullopt;
        if (nul == std::string_view::npos) return bytes;
        rest.remove_prefix(nul + 1);
    }
}

}  // namespace wrenly

/*
 * Reads standard input as raw bytes and, as a separate step, checks that bytes are UTF-8, so a
 * failed read and bad text can be told apart.
 */
#include "platform/standard_input.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>

namespace wrenly::platform {

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> readStandardInputToEnd() {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
        if (count > 0) {
            bytes.append(chunk, static_cast<size_t>(count));
        } else if (count == 0) {
            // End of input; an empty input gives an empty string, not none.
            return bytes;
        } else if (errno != EINTR) {
            // A signal (EINTR) only repeats the read; another error discards what was read so far.
            return std::nullopt;
        }
    }
}

std::optional<std::string> decodeUtf8(std::string bytes) {
    // GLib refuses NUL bytes inside a length-bounded validation, but U+0000 is valid UTF-8:
    // validate the runs between them.
    std::string_view rest(bytes);
    for (;;) {
        size_t nul = rest.find('\0');
        std::string_view run = rest.substr(0, nul);
        if (!g_utf8_validate(run.data(), static_cast<gssize>(run.size()), nullptr)) return std::nullopt;
        if (nul == std::string_view::npos) return bytes;
        // Everything before rest is already validated. For "a", NUL, "b" the runs are "a" and "b";
        // a NUL never lies inside a multibyte character, so the split cuts none.
        rest.remove_prefix(nul + 1);
    }
}

}  // namespace wrenly::platform

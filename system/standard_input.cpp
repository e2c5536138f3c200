/*
 * Reads standard input in chunks to its end and tells whether it is a terminal.
 */
#include "system/standard_input.hpp"

#include <unistd.h>

#include <cerrno>

namespace wrenly {

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> readStandardInputToEnd() {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
        if (count > 0) {
            bytes.append(chunk, static_cast<size_t>(count));
        } else if (count == 0) {
            return bytes;
        } else if (errno != EINTR) {
            // Bytes already read are dropped on an error; after EINTR, a mere signal, the loop
            // reads on.
            return std::nullopt;
        }
    }
}

}  // namespace wrenly

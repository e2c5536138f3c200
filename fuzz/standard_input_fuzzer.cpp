// Standard input as the tool reads a message from it: every byte comes through the descriptor,
// and the decoding accepts exactly the well-formed UTF-8 (RFC 3629, U+0000 included) and hands
// it back unchanged. A cut at any length leaves a valid prefix once the cut character is dropped.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "system/standard_input.hpp"
#include "system/utf8.hpp"

using wrenly::fuzz::require;

namespace {

// A plain reading of RFC 3629, independent of GLib: no overlong forms, no surrogates, nothing
// past U+10FFFF.
bool isWellFormedUtf8(std::string_view bytes) {
    std::size_t index = 0;
    while (index < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[index]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (index + length > bytes.size()) return false;
        for (std::size_t next = 1; next < length; ++next) {
            auto byte = static_cast<unsigned char>(bytes[index + next]);
            if ((byte & 0xC0) != 0x80) return false;
            code = (code << 6) | (byte & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        index += length;
    }
    return true;
}

// The bytes as standard input: a pipe holding them, closed after them. Inputs are kept below a
// pipe's capacity (scripts/fuzz.sh limits their length), so that writing never waits.
std::optional<std::string> readThroughStandardInput(std::string_view bytes) {
    int pipeEnds[2];
    require(pipe(pipeEnds) == 0, "a pipe can be made");
    require(write(pipeEnds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
            "the input fits in the pipe");
    close(pipeEnds[1]);
    int saved = dup(STDIN_FILENO);
    dup2(pipeEnds[0], STDIN_FILENO);
    close(pipeEnds[0]);
    std::optional<std::string> read = wrenly::readStandardInputToEnd();
    dup2(saved, STDIN_FILENO);
    close(saved);
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 60000) return -1;  // not kept: longer than a pipe holds
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> read = readThroughStandardInput(bytes);
    require(read.has_value() && *read == bytes, "standard input yields every byte");

    bool wellFormed = isWellFormedUtf8(bytes);
    require(wrenly::isUtf8(bytes) == wellFormed, "UTF-8 is recognised as RFC 3629 defines it");
    std::optional<std::string> decoded = wrenly::decodeUtf8(*read);
    require(decoded.has_value() == wellFormed, "exactly the well-formed input decodes");
    if (decoded) require(*decoded == bytes, "decoding keeps the text as it is");

    if (wellFormed) {
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            std::string_view prefix = bytes.substr(0, cut);
            std::size_t kept = wrenly::lengthWithoutCutCharacter(prefix);
            require(kept <= cut && cut - kept <= 3, "at most the cut character is dropped");
            require(isWellFormedUtf8(prefix.substr(0, kept)), "what is kept of a cut text is UTF-8");
        }
    }
    return 0;
}

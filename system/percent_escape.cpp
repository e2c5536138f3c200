/*
 * Escapes a text for use in a URL, byte by byte: passesUnchanged picks the bytes to copy, and the
 * loop also keeps a "%" that two hex digits follow.
 */
#include "system/percent_escape.hpp"

#include <cctype>

namespace wrenly {
namespace {

bool isHexDigit(char character) { return std::isxdigit(static_cast<unsigned char>(character)) != 0; }

bool passesUnchanged(unsigned char byte) {
    if (std::isalnum(byte)) return true;
    static constexpr std::string_view kUnreservedAndStructural = "-._~:/?#[]@!$&'()*+,;=";
    return byte != 0 && kUnreservedAndStructural.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::string addingPercentEscapes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        auto byte = static_cast<unsigned char>(text[index]);
        // "%41" stays as it is, but "100%" ends too soon for an escape and becomes "100%25".
        bool startsEscape = byte == '%' && index + 2 < text.size() && isHexDigit(text[index + 1]) &&
                            isHexDigit(text[index + 2]);
        if (passesUnchanged(byte) || startsEscape) {
            escaped += static_cast<char>(byte);
        } else {
            escaped += '%';
            // The high four bits come first: a space, 0x20, gives '2' and then '0'.
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    return escaped;
}

}  // namespace wrenly

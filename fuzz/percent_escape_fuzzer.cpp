// The percent escaping of -open: escaping twice changes nothing more than escaping once, what
// comes out holds only the characters that may stand in a URL, or "%" with two hex digits, and
// it reads back as the bytes that the text meant (an escape it already held included).

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "system/percent_escape.hpp"

using wrenly::fuzz::require;

namespace {

bool mayStandInUrl(char character) {
    static constexpr std::string_view kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    return character != '\0' && kAllowed.find(character) != std::string_view::npos;
}

bool isHexDigit(char character) { return std::isxdigit(static_cast<unsigned char>(character)) != 0; }

// Every "%" with two hex digits read as the byte it stands for; any other byte as it is.
std::string percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size() && isHexDigit(text[index + 1]) &&
            isHexDigit(text[index + 2])) {
            decoded += static_cast<char>(std::stoi(std::string(text.substr(index + 1, 2)), nullptr, 16));
            index += 2;
        } else {
            decoded += text[index];
        }
    }
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string escaped = wrenly::addingPercentEscapes(text);
    for (std::size_t index = 0; index < escaped.size(); ++index) {
        if (escaped[index] == '%') {
            require(index + 2 < escaped.size(), "a % is followed by two characters");
            require(isHexDigit(escaped[index + 1]) && isHexDigit(escaped[index + 2]), "a % starts an escape");
            index += 2;
        } else {
            require(mayStandInUrl(escaped[index]), "only characters allowed in a URL remain unescaped");
        }
    }
    require(wrenly::addingPercentEscapes(escaped) == escaped, "escaping is idempotent");
    require(percentDecoded(escaped) == percentDecoded(text), "the escaped address means what the text meant");
    return 0;
}

/*
 * Writes byte strings into a growing JSON text, choosing the form by whether the bytes are valid
 * UTF-8. Both forms append in place, so a caller can build a whole document in one buffer.
 */
#include "store/json_bytes.hpp"

#include <cstdint>
#include <cstdio>

#include "system/utf8.hpp"

namespace wrenly {
namespace {

void appendJsonString(std::string& json, std::string_view text) {
    json.push_back('"');
    // Runs that need no escape go in whole: listings of the whole centre spend their time here.
    size_t plain = 0;
    for (size_t index = 0; index < text.size(); ++index) {
        // Unsigned, since bytes of multibyte characters could be negative as char and would be
        // taken for control characters.
        auto character = static_cast<unsigned char>(text[index]);
        if (character >= 0x20 && character != '"' && character != '\\') continue;
        json.append(text, plain, index - plain);
        plain = index + 1;
        switch (character) {
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            case '\b':
                json += "\\b";
                break;
            case '\f':
                json += "\\f";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\r':
                json += "\\r";
                break;
            case '\t':
                json += "\\t";
                break;
            default: {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(character));
                json += escaped;
            }
        }
    }
    json.append(text, plain);
    json.push_back('"');
}

}  // namespace

void appendJsonBytesOrNull(std::string& json, const std::optional<std::string>& bytes) {
    if (bytes) {
        appendJsonBytes(json, *bytes);
    } else {
        json += "null";
    }
}

void appendJsonBytes(std::string& json, std::string_view bytes) {
    if (isUtf8(bytes)) {
        appendJsonString(json, bytes);
        return;
    }
    json.push_back('[');
    for (size_t index = 0; index < bytes.size(); ++index) {
        if (index != 0) json.push_back(',');
        // The cast keeps values in 0-255: the bytes 0x61 0xFF, which are not UTF-8, give [97,255].
        json += std::to_string(static_cast<unsigned char>(bytes[index]));
    }
    json.push_back(']');
}

}  // namespace wrenly

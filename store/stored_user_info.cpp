/*
 * Turns a user-info map into one line of JSON text and back. Encoding walks the map and leaves the
 * quoting of keys and values to appendJsonBytes. Decoding is a single forward pass by a
 * recursive-descent reader: its methods share one position in the text, each moves it past what it
 * accepted, and an empty optional from any of them ends the whole read, so a caller gets a
 * complete map or none.
 */
#include "store/stored_user_info.hpp"

#include <glib.h>

#include <cstdint>

#include "store/json_bytes.hpp"
#include "system/utf8.hpp"

namespace wrenly {
namespace {

// Expects a code point that UTF-8 can encode and checks nothing itself; readEscapedCodePoint
// yields no lone surrogate and nothing above 0x10FFFF. For example, 0x20AC takes the three-byte
// branch and becomes E2 82 AC.
void appendUtf8(std::string& text, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        text.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Reads a user-info object, JSON of the form that encodeUserInfo writes, with any white space
// (0.1.0 wrote it through a JSON library). Written for the purpose, so that the store needs no
// JSON library.
class UserInfoReader {
public:
    explicit UserInfoReader(std::string_view text) : m_text(text) {}

    // Meant for one call per reader, since the position is not set back. When a key occurs twice,
    // the later value replaces the earlier one.
    std::optional<UserInfo> read() {
        UserInfo userInfo;
        if (!consume('{')) return std::nullopt;
        if (!consume('}')) {
            do {
                // A key is text: JSON has no other form for one, and the store writes only its own.
                std::optional<std::string> key = readString();
                if (!key || !isUtf8(*key) || !consume(':')) return std::nullopt;
                // The first character decides the form: a bracket opens a list of byte numbers,
                // anything else has to be a quoted string.
                std::optional<std::string> value = peek('[') ? readByteArray() : readString();
                if (!value) return std::nullopt;
                userInfo.insert_or_assign(std::move(*key), std::move(*value));
            } while (consume(','));
            if (!consume('}')) return std::nullopt;
        }
        skipSpace();
        // Anything but white space after the closing brace makes the text invalid, so "{} x" gives
        // none.
        if (m_at != m_text.size()) return std::nullopt;
        return userInfo;
    }

private:
    void skipSpace() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t')) {
            ++m_at;
        }
    }
    // Skips white space even when the answer is no, which is harmless between tokens but would
    // lose characters inside a string; readString therefore scans its contents without it.
    bool peek(char expected) {
        skipSpace();
        return m_at < m_text.size() && m_text[m_at] == expected;
    }
    bool consume(char expected) {
        if (!peek(expected)) return false;
        ++m_at;
        return true;
    }
    // Moves the position only once all the digits have proved valid.
    std::optional<unsigned> readDigits(size_t count, int base) {
        if (m_text.size() - m_at < count) return std::nullopt;
        unsigned value = 0;
        for (size_t index = 0; index < count; ++index) {
            int digit = g_ascii_xdigit_value(m_text[m_at + index]);
            if (digit < 0 || digit >= base) return std::nullopt;
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        }
        m_at += count;
        return value;
    }
    std::optional<std::uint32_t> readEscapedCodePoint() {
        std::optional<unsigned> unit = readDigits(4, 16);
        if (!unit || (*unit >= 0xDC00 && *unit < 0xE000)) return std::nullopt;
        if (*unit < 0xD800 || *unit >= 0xDC00) return *unit;
        // A high surrogate: its low one must follow.
        if (m_text.substr(m_at, 2) != "\\u") return std::nullopt;
        m_at += 2;
        std::optional<unsigned> low = readDigits(4, 16);
        if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
        return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }
    std::optional<std::string> readString() {
        if (!consume('"')) return std::nullopt;
        std::string text;
        for (;;) {
            size_t plain = m_at;
            // The cast matters where char is signed: bytes from 0x80 up would be negative there,
            // and UTF-8 text would be taken for control characters.
            while (m_at < m_text.size() && m_text[m_at] != '"' && m_text[m_at] != '\\' &&
                   static_cast<unsigned char>(m_text[m_at]) >= 0x20) {
                ++m_at;
            }
            text.append(m_text, plain, m_at - plain);
            if (m_at >= m_text.size() || static_cast<unsigned char>(m_text[m_at]) < 0x20) return std::nullopt;
            // The scan stopped at a quote or a backslash, so what is not the closing quote starts
            // an escape.
            if (m_text[m_at++] == '"') return text;
            if (m_at >= m_text.size()) return std::nullopt;
            switch (m_text[m_at++]) {
                case '"':
                    text.push_back('"');
                    break;
                case '\\':
                    text.push_back('\\');
                    break;
                case '/':
                    text.push_back('/');
                    break;
                case 'b':
                    text.push_back('\b');
                    break;
                case 'f':
                    text.push_back('\f');
                    break;
                case 'n':
                    text.push_back('\n');
                    break;
                case 'r':
                    text.push_back('\r');
                    break;
                case 't':
                    text.push_back('\t');
                    break;
                case 'u': {
                    std::optional<std::uint32_t> codePoint = readEscapedCodePoint();
                    if (!codePoint) return std::nullopt;
                    appendUtf8(text, *codePoint);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
    }
    std::optional<std::string> readByteArray() {
        if (!consume('[')) return std::nullopt;
        std::string bytes;
        if (consume(']')) return bytes;
        do {
            skipSpace();
            size_t start = m_at;
            unsigned value = 0;
            // Four digits at most keep the value within 9999, so it cannot overflow, yet are
            // enough for the check below to refuse 256 or 1000.
            while (m_at < m_text.size() && m_at - start < 4 && g_ascii_isdigit(m_text[m_at])) {
                value = value * 10 + static_cast<unsigned>(m_text[m_at++] - '0');
            }
            // No digit at all is an error too, which rules out "[1,]".
            if (m_at == start || value > 255) return std::nullopt;
            bytes.push_back(static_cast<char>(value));
        } while (consume(','));
        if (!consume(']')) return std::nullopt;
        return bytes;
    }

    std::string_view m_text;
    // Never passes the end of the text; the subtraction in readDigits relies on that.
    size_t m_at = 0;
};

}  // namespace

std::string encodeUserInfo(const UserInfo& userInfo) {
    std::string json = "{";
    for (const auto& [key, value] : userInfo) {
        // Longer than the opening brace means that an entry is already there; an empty map gives
        // "{}".
        if (json.size() > 1) json.push_back(',');
        appendJsonBytes(json, key);
        json.push_back(':');
        appendJsonBytes(json, value);
    }
    json.push_back('}');
    return json;
}

std::optional<UserInfo> decodeUserInfo(std::string_view text) { return UserInfoReader(text).read(); }

}  // namespace wrenly

// The form in which text from notifications and commands reaches a terminal: control characters
// written as visible escapes, everything else as it is.

#include "system/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wrenly {
namespace {

using namespace std::string_literals;

// Bytes that do not form valid UTF-8 are escaped one by one, while valid characters outside the
// control ranges pass unchanged.
TEST(TerminalTextTest, ControlCharactersBecomeEscapesAndTheRestStays) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // Some literals are split because a hex escape takes every hex digit after it: "\x01b" would
    // be one escape. The s suffix keeps the text after the embedded NUL, where a plain C string
    // would end. U+009B is escaped as two bytes, but U+00A0, just past the C1 range, stays.
    const Case cases[] = {
        {"plain text, a backslash included", "build \\[ok] done", "build \\[ok] done"},
        {"tab and newline keep the layout", "a\tb\nc", "a\tb\nc"},
        {"a window title and a screen clear", "\x1b]0;pwned\a\x1b[2J", "\\e]0;pwned\\a\\e[2J"},
        {"the other named controls", "\b\f\r\v", "\\b\\f\\r\\v"},
        {"unnamed controls, NUL and DEL",
         "a\x01"
         "b\0c\x7f"s,
         "a\\x01b\\x00c\\x7f"},
        {"C1 controls in UTF-8: CSI and NEL",
         "x\xc2\x9b"
         "31m\xc2\x85y",
         "x\\xc2\\x9b31m\\xc2\\x85y"},
        {"characters outside ASCII", "caf\xc3\xa9 \xc2\xa0\xe2\x98\x95 \xf0\x9f\x94\x94",
         "caf\xc3\xa9 \xc2\xa0\xe2\x98\x95 \xf0\x9f\x94\x94"},
        {"bytes that are not UTF-8",
         "\xff"
         "a\x9b"
         "b",
         "\\xffa\\x9bb"},
        {"a character cut short",
         "\xe2\x82"
         "a",
         "\\xe2\\x82a"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminalSafeText(c.text), c.shown);
    }
}

}  // namespace
}  // namespace wrenly

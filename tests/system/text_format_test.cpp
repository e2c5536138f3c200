// The formatter of log entries and listing rows: "%s" takes the next argument, and an absent one
// reads "(null)", which the log texts and the listing print for a field that was not given.

#include "system/text_format.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace wrenly {
namespace {

TEST(TextFormatTest, PlaceholdersTakeTheArgumentsInOrder) {
    struct Case {
        const char* name;
        std::function<std::string()> format;
        std::string text;
    };
    const Case cases[] = {
        {"each in turn",
         [] {
             return formatText("%s: %s", {"a", "b"});
         },
         "a: b"},
        {"an absent argument", [] { return formatText(" group ID: %s", {std::nullopt}); }, " group ID: (null)"},
        {"more placeholders than arguments", [] { return formatText("%s and %s", {"one"}); }, "one and (null)"},
        {"an empty argument stays empty", [] { return formatText("[%s]", {""}); }, "[]"},
        {"an argument is never read as a format", [] { return formatText("%s", {"100%s %% done"}); }, "100%s %% done"},
        {"a doubled percent sign, and a lone one", [] { return formatText("%% of %d%", {}); }, "% of %d%"},
        {"a placeholder at the end", [] { return formatText("output:\n%s", {"ran\n"}); }, "output:\nran\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.format(), c.text);
    }
}

}  // namespace
}  // namespace wrenly

// Option reading through the real tool: the command line's name-value pairs and the rule that a
// value loses one leading backslash.

#include <gtest/gtest.h>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Runs the real notifier in a sandbox and compares the JSON that the centre lists with the values
// given on the command line. Most cases go through deliver(), which runs the tool, takes the one
// stored notification and empties the centre again, so that the rows of a table can share a
// sandbox. It therefore needs an empty centre when it starts. The test for -list and -remove
// drives the sandbox itself, because its notification has to stay stored between runs.
class OptionLookupTest : public ::testing::Test {
protected:
    // Delivers with the arguments and returns the stored notification.
    nlohmann::ordered_json deliver(const std::vector<std::string>& arguments,
                                   StandardInput input = StandardInput::terminal()) {
        RunResult result = sandbox.notifier(arguments, std::move(input));
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        nlohmann::ordered_json stored = sandbox.listCentre();
        EXPECT_EQ(stored.size(), 1u) << stored.dump();
        // GoogleTest's ASSERT macros need a void function, so the size check above cannot stop
        // here. An empty listing gives a null value instead of an access past its end.
        nlohmann::ordered_json notification = stored.empty() ? nlohmann::ordered_json() : stored[0];
        // Leave the centre empty for the next case.
        RunResult removed = sandbox.notifier({"-remove", "ALL"});
        EXPECT_EQ(removed.status, 0) << describe(removed);
        return notification;
    }

    // GoogleTest builds a new fixture for each test, so tests share no sandbox object; the rows
    // within one test do.
    Sandbox sandbox;
};

TEST_F(OptionLookupTest, OneLeadingBackslashIsRemoved) {
    struct Case {
        const char* name;
        std::string given;
        std::string received;
    };
    // C++ doubles each backslash: "\\\\two" is the argument \\two, which loses one and arrives as
    // \two. In "end\\" the backslash is not the first character, so it stays.
    const std::vector<Case> cases = {
        {"an open bracket", "\\[bracket]", "[bracket]"},
        {"two backslashes keep one", "\\\\two", "\\two"},
        {"a lone backslash becomes empty", "\\", ""},
        {"a backslash later stays", "a\\b", "a\\b"},
        {"a trailing backslash stays", "end\\", "end\\"},
        {"a dash after the backslash", "\\-dash", "-dash"},
        {"no backslash", "plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The piped text would stand in for a missing message: an empty value still counts as given.
        nlohmann::ordered_json notification = deliver(
            {"-message", c.given, "-title", c.given, "-subtitle", c.given, "-sound", c.given, "-group", c.given,
             "-activate", c.given, "-execute", c.given},
            StandardInput::bytes("piped"));
        EXPECT_EQ(notification["message"], c.received);
        EXPECT_EQ(notification["title"], c.received);
        EXPECT_EQ(notification["subtitle"], c.received);
        EXPECT_EQ(notification["sound"], c.received);
        // The last three options are read back from userInfo, under groupID, bundleID and command.
        // All seven get the same text, so each row checks the rule for every one of them.
        EXPECT_EQ(notification["userInfo"]["groupID"], c.received);
        EXPECT_EQ(notification["userInfo"]["bundleID"], c.received);
        EXPECT_EQ(notification["userInfo"]["command"], c.received);
    }
}

TEST_F(OptionLookupTest, BackslashRuleAppliesBeforeOpenIsEscaped) {
    // The backslash goes first, then the space becomes %20. Escaping first could encode the
    // backslash as well, and nothing would be left to strip.
    nlohmann::ordered_json notification = deliver({"-message", "m", "-open", "\\https://example.org/a b"});
    EXPECT_EQ(notification["userInfo"]["open"], "https://example.org/a%20b");
}

TEST_F(OptionLookupTest, BackslashRuleAppliesToListAndRemoveGroups) {
    // The group is stored as [G], so the two lookups below match only if their own values lose the
    // backslash too.
    ASSERT_EQ(sandbox.notifier({"-message", "m", "-group", "[G]"}).status, 0);
    RunResult listed = sandbox.notifier({"-list", "\\[G]"});
    EXPECT_EQ(listed.status, 0) << describe(listed);
    // The newline ties the match to the start of a row below the header, and the tab to the whole
    // group name. Wrenly is the title of a delivery without -title.
    EXPECT_TRUE(listed.standardOutput.find("\n[G]\tWrenly\t") != std::string::npos) << listed.standardOutput;

    RunResult removed = sandbox.notifier({"-remove", "\\[G]"});
    EXPECT_EQ(removed.status, 0) << describe(removed);
    EXPECT_TRUE(removed.standardOutput.starts_with("* Removing")) << removed.standardOutput;
    EXPECT_EQ(sandbox.listCentre().size(), 0u);
}

TEST_F(OptionLookupTest, CommandLineBecomesNameValuePairs) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
        std::string title;
    };
    // Arguments are read in pairs: in the second row -message takes "-title" as its value although
    // it looks like a name, and the next -title takes "--x". Rows without a usable -title expect
    // the default Wrenly, while a title given as empty stays empty.
    const std::vector<Case> cases = {
        {"a later value wins", {"-message", "first", "-message", "second"}, "second", "Wrenly"},
        {"a value that begins with a dash", {"-message", "-title", "-title", "--x"}, "-title", "--x"},
        {"a name at the end sets nothing", {"-message", "m", "-title"}, "m", "Wrenly"},
        {"stray words are ignored", {"stray", "-message", "m", "word"}, "m", "Wrenly"},
        {"a lone dash is no name", {"-", "-message", "m"}, "m", "Wrenly"},
        {"names are case-sensitive", {"-message", "m", "-Title", "T"}, "m", "Wrenly"},
        {"structured text stays text", {"-message", "(a, b)", "-title", "{k = v;}"}, "(a, b)", "{k = v;}"},
        {"an empty title stays empty", {"-message", "m", "-title", ""}, "m", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::ordered_json notification = deliver(c.arguments);
        EXPECT_EQ(notification["message"], c.message);
        EXPECT_EQ(notification["title"], c.title);
    }
}

}  // namespace
}  // namespace wrenly::test

// wrenly-centre, the centre's own command: its JSON listing, its usage and its wrong calls.

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

class CentreCommandTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // empty centre and sees only what it posts itself.
    Sandbox sandbox;
};

TEST_F(CentreCommandTest, ListOfAnEmptyCentreIsAnEmptyArray) {
    RunResult result = sandbox.centre({"list"});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    // Compares parsed values, so whitespace does not matter here; the exact layout has its own
    // test below.
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput), nlohmann::json::array());
}

TEST_F(CentreCommandTest, ListShowsEveryNotificationOfEverySenderOldestFirst) {
    ASSERT_EQ(sandbox.notifier({"-message", "plain"}).status, 0);
    ASSERT_EQ(sandbox
                  .notifier({"-message", "full \"quoted\"\ttab", "-title", "T", "-subtitle", "S", "-sound", "default",
                             "-group", "G", "-activate", "org.example.App", "-sender", "com.example.Other"})
                  .status,
              0);
    RunResult result = sandbox.centre({"list"});
    ASSERT_EQ(result.status, 0) << describe(result);
    nlohmann::ordered_json notifications = nlohmann::ordered_json::parse(result.standardOutput);
    ASSERT_EQ(notifications.size(), 2u);

    // The order is part of what is checked. It survives parsing only because ordered_json keeps
    // keys as they were read; plain nlohmann::json would sort them by name.
    const std::vector<std::string> keys = {"id",      "sender", "title",    "subtitle",
                                           "message", "sound",  "userInfo", "deliveredAt"};
    const std::regex instant(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");
    for (const auto& notification : notifications) {
        SCOPED_TRACE(notification.dump());
        std::vector<std::string> order;
        for (const auto& [key, value] : notification.items()) order.push_back(key);
        EXPECT_EQ(order, keys);
        EXPECT_TRUE(notification["id"].is_number_integer());
        EXPECT_TRUE(notification["sender"].is_string());
        EXPECT_TRUE(notification["userInfo"].is_object());
        EXPECT_TRUE(std::regex_match(notification["deliveredAt"].get<std::string>(), instant));
    }
    // Posted with a message only, so this entry shows the defaults: a fixed title, null rather
    // than an empty string for subtitle and sound, and an empty object for userInfo.
    const auto& plain = notifications[0];
    EXPECT_EQ(plain["title"], "Wrenly");
    EXPECT_TRUE(plain["subtitle"].is_null());
    EXPECT_EQ(plain["message"], "plain");
    EXPECT_TRUE(plain["sound"].is_null());
    EXPECT_EQ(plain["userInfo"], nlohmann::ordered_json::object());

    const auto& full = notifications[1];
    // Ids must grow strictly, but the two times may be equal. Comparing the times as strings works
    // because the pattern above fixes their width and zone, which makes text order the same as
    // time order.
    EXPECT_GT(full["id"].get<std::int64_t>(), plain["id"].get<std::int64_t>());
    EXPECT_LE(plain["deliveredAt"].get<std::string>(), full["deliveredAt"].get<std::string>());
    EXPECT_EQ(full["sender"], "com.example.Other");
    EXPECT_EQ(full["title"], "T");
    EXPECT_EQ(full["subtitle"], "S");
    EXPECT_EQ(full["message"], "full \"quoted\"\ttab");
    // The listing shows the sound's resolved name, not the word "default" that was passed in.
    EXPECT_EQ(full["sound"], "message-new-instant");
    // Converted to plain json because ordered_json equality also depends on key order, which does
    // not matter inside userInfo. The comparison is exact, so an additional key would fail it.
    EXPECT_EQ(nlohmann::json(full["userInfo"]), (nlohmann::json{{"bundleID", "org.example.App"}, {"groupID", "G"}}));
}

// The listing is written one notification at a time; it reads exactly as a JSON document
// printed whole with an indent of two, whatever its texts hold.
TEST_F(CentreCommandTest, ListIsLaidOutAsOneIndentedDocument) {
    // The middle notification carries the hard cases: characters that JSON must escape, a control
    // character, DEL, text outside ASCII and a subtitle that is given but empty. It stands between
    // two plain ones, so the separators on both sides of it are covered too.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-message", "plain"},
             {"-message", "quote \" backslash \\ slash / tab \t line\nreturn \r bell \x07 delete \x7f", "-title",
              "caf\xc3\xa9 \xf0\x9f\x94\x94", "-group", "G", "-execute", "echo \"$HOME\"", "-open",
              "https://example.org/?q=a b", "-activate", "org.example.App", "-subtitle", "", "-sound", "default"},
             {"-message", "third"},
         }) {
        ASSERT_EQ(sandbox.notifier(arguments).status, 0);
    }
    RunResult result = sandbox.centre({"list"});
    ASSERT_EQ(result.status, 0) << describe(result);
    nlohmann::ordered_json notifications = nlohmann::ordered_json::parse(result.standardOutput);
    ASSERT_EQ(notifications.size(), 3u);
    // Parsing and printing again gives the same bytes only if indentation, separators, escapes and
    // key order all match the library's own. Keep ordered_json here, as a sorting type would
    // reorder the keys.
    EXPECT_EQ(result.standardOutput, notifications.dump(2) + "\n");
    // The round trip above compares the output with itself, so it would not notice a text that was
    // altered before printing; this compares with what was posted.
    EXPECT_EQ(notifications[1]["message"],
              "quote \" backslash \\ slash / tab \t line\nreturn \r bell \x07 delete \x7f");
}

TEST_F(CentreCommandTest, VersionIsTheProjectsAsTheToolPrintsIt) {
    RunResult result = sandbox.centre({"--version"});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.standardOutput, "wrenly-centre (" + projectVersion() + ")\n");
    // The help banner names the tool the same way.
    EXPECT_NE(sandbox.notifier({"-help"}).standardOutput.find("wrenly-notifier (" + projectVersion() + ")"),
              std::string::npos);
}

// The filters select in the store with the values bound, so a value that reads as SQL is only a value.
TEST_F(CentreCommandTest, ListFiltersBySenderAndGroup) {
    // Pasted into a quoted SQL string, this would close the quote, add a condition that is true
    // for every row and comment out the rest. Listing by it would then give all five messages
    // instead of just "five".
    const std::string quoted = "g' OR 1=1 --";
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-message", "one", "-group", "a"},
             {"-message", "two", "-group", "b"},
             {"-message", "three", "-group", "a", "-sender", "org.example.Other"},
             {"-message", "four"},
             {"-message", "five", "-group", quoted},
         }) {
        ASSERT_EQ(sandbox.notifier(arguments).status, 0);
    }
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> messages;
    };
    // Two filters together must both match: group "a" holds "one" and "three", and adding the
    // default sender leaves "one". Group names are case-sensitive, and "ALL" is just a name that
    // no notification here has. A filter that matches nothing is a success with an empty array,
    // not an error.
    const std::vector<Case> cases = {
        {{"list"}, {"one", "two", "three", "four", "five"}},
        {{"list", "--group", "a"}, {"one", "three"}},
        {{"list", "--group", "A"}, {}},
        {{"list", "--sender", "org.example.Other"}, {"three"}},
        {{"list", "--sender", "org.wrenly.notifier", "--group", "a"}, {"one"}},
        {{"list", "--group", "a", "--sender", "org.example.Nobody"}, {}},
        {{"list", "--group", quoted}, {"five"}},
        {{"list", "--group", "ALL"}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        RunResult result = sandbox.centre(row.arguments);
        ASSERT_EQ(result.status, 0) << describe(result);
        std::vector<std::string> messages;
        for (const auto& notification : nlohmann::json::parse(result.standardOutput)) {
            messages.push_back(notification["message"]);
        }
        // Compares the sequence as well as the contents, so filtered listings must also keep the
        // order of posting.
        EXPECT_EQ(messages, row.messages);
    }
}

// Eight notifications come down to five lines: "zeta" appears once, the one without a group adds
// nothing, and "two\nlines" is left out, since its newline would read as two groups. The lone byte
// \xe9 is not valid UTF-8 and is still printed unchanged.
TEST_F(CentreCommandTest, GroupsAreListedOnceALineForShells) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-message", "1", "-group", "zeta"},
             {"-message", "2", "-group", "alpha"},
             {"-message", "3", "-group", "zeta"},
             {"-message", "4"},
             {"-message", "5", "-group", "two\nlines"},
             {"-message", "6", "-group", "with space"},
             {"-message", "7", "-group", "caf\xe9"},
             {"-message", "8", "-group", "other", "-sender", "org.example.Other"},
         }) {
        ASSERT_EQ(sandbox.notifier(arguments).status, 0);
    }
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
    };
    // Lines come sorted by name, not in posting order: "zeta" was posted first and is printed
    // last. The filters narrow this form as well, and no match prints nothing at all, not even an
    // empty line.
    const std::vector<Case> cases = {
        {{"list", "--groups"}, "alpha\ncaf\xe9\nother\nwith space\nzeta\n"},
        {{"list", "--groups", "--sender", "org.wrenly.notifier"}, "alpha\ncaf\xe9\nwith space\nzeta\n"},
        {{"list", "--groups", "--group", "zeta"}, "zeta\n"},
        {{"list", "--groups", "--sender", "org.example.Nobody"}, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        RunResult result = sandbox.centre(row.arguments);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.standardOutput, row.output);
    }
}

// Requested help goes to standard output with status 0, whereas a wrong call puts the same usage
// on standard error with status 2.
TEST_F(CentreCommandTest, HelpPrintsUsage) {
    RunResult result = sandbox.centre({"--help"});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_NE(result.standardOutput.find("Usage"), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("list"), std::string::npos) << result.standardOutput;
}

TEST_F(CentreCommandTest, WrongCallGivesAReasonThenUsage) {
    // Taking the usage from the program lets its wording change without touching this test. It
    // must not be empty, because every string ends with the empty string and the ends_with check
    // below would then prove nothing.
    const std::string usage = sandbox.centre({"--help"}).standardOutput;
    ASSERT_FALSE(usage.empty());
    // Covers a missing or unknown command, wrong case, a single dash, surplus arguments, an option
    // without its value, a repeated option, and an option that the command does not take.
    const std::vector<std::vector<std::string>> calls = {{},
                                                         {"bogus"},
                                                         {"list", "extra"},
                                                         {"LIST"},
                                                         {"-list"},
                                                         {"list", "--bogus"},
                                                         {"list", "--group"},
                                                         {"list", "--groups", "--groups"},
                                                         {"list", "--sender", "a", "--sender", "b"},
                                                         {"remove"},
                                                         {"remove", "a", "b"},
                                                         {"remove", "a", "--sender"},
                                                         {"remove", "a", "--group", "b"},
                                                         {"--version", "extra"}};
    for (const std::vector<std::string>& call : calls) {
        std::string shown;
        for (const std::string& argument : call) shown += argument + " ";
        SCOPED_TRACE(call.empty() ? std::string("no command") : shown);
        RunResult result = sandbox.centre(call);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standardOutput, "");
        const std::string& error = result.standardError;
        ASSERT_TRUE(error.ends_with(usage)) << error;
        // For "R\n\n" followed by the usage, cutting off the usage leaves "R\n\n", the next step
        // makes it "R\n", and the last pop_back leaves "R", which must be non-empty and hold no
        // further newline.
        std::string reason = error.substr(0, error.size() - usage.size());
        // One line of reason, perhaps set off from the usage by an empty line.
        if (reason.ends_with("\n\n")) reason.pop_back();
        // Must stay an assertion ahead of pop_back: it also stops on an empty reason, and pop_back
        // on an empty string is undefined behaviour.
        ASSERT_TRUE(reason.ends_with('\n')) << error;
        reason.pop_back();
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
    // Checked once after the loop. Nothing in this test posts a notification, so a store file
    // could only come from one of the calls above, the help call included.
    EXPECT_FALSE(std::filesystem::exists(sandbox.storePath())) << "a wrong call opens no store";
}

}  // namespace
}  // namespace wrenly::test

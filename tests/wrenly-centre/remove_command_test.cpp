// wrenly-centre remove: the tool's -remove for scripts, which never takes standard input as a message.

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Drives the built programs from outside: notifications are posted with wrenly-notifier, removed
// by one program or the other, and the outcome is read back from the centre's listing. GoogleTest
// builds a new fixture for each test, so tests share no sandbox; rows within a test do, and
// therefore start by deleting the centre's directory.
class RemoveCommandTest : public ::testing::Test {
protected:
    Sandbox sandbox;

    // A fatal ASSERT in here leaves this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The runs are made one after another, in
    // the order given, which decides the order of the stored messages.
    void post(const std::vector<std::vector<std::string>>& runs) {
        for (const std::vector<std::string>& arguments : runs) {
            RunResult posted = sandbox.notifier(arguments);
            ASSERT_EQ(posted.status, 0) << describe(posted);
        }
    }

    // Keeps the order of the listing, so a comparison with an expected vector checks the order as
    // well as the content.
    std::vector<std::string> storedMessages() {
        std::vector<std::string> messages;
        for (const auto& notification : sandbox.listCentre()) messages.push_back(notification["message"]);
        return messages;
    }

    // Puts the subcommand before the arguments and lets the caller choose what standard input is,
    // since that choice must not affect a removal.
    RunResult removeWithInput(const std::vector<std::string>& arguments, StandardInput input) {
        std::vector<std::string> call = {"remove"};
        call.insert(call.end(), arguments.begin(), arguments.end());
        return run({centrePath(), call, std::nullopt}, sandbox.environment(), std::move(input));
    }
};

// Notices as the tool prints them, one a notification: the same lines for the same centre.
TEST_F(RemoveCommandTest, RemovesWhatTheToolsRemoveDoesWithTheSameNotices) {
    // A delivery into a group replaces the sender's earlier one there: a group holds one per sender.
    const std::vector<std::vector<std::string>> posts = {
        {"-message", "one", "-group", "g"},
        {"-message", "two", "-group", "other"},
        {"-message", "three", "-group", "g", "-sender", "org.example.Other"},
        {"-message", "four"},
    };
    // Both argument lists ask for the same removal. The size of left also fixes how many notices
    // are expected.
    struct Case {
        std::vector<std::string> centreArguments;
        std::vector<std::string> toolArguments;
        std::vector<std::string> left;
    };
    // Without a sender, a removal touches just the default sender's notifications: ALL takes one,
    // two and four and leaves three. The option is tried before and after the group, and G shows
    // that group names are matched by case.
    const std::vector<Case> cases = {
        {{"g"}, {"-remove", "g"}, {"two", "three", "four"}},
        {{"ALL"}, {"-remove", "ALL"}, {"three"}},
        {{"g", "--sender", "org.example.Other"},
         {"-remove", "g", "-sender", "org.example.Other"},
         {"one", "two", "four"}},
        {{"--sender", "org.example.Other", "ALL"},
         {"-remove", "ALL", "-sender", "org.example.Other"},
         {"one", "two", "four"}},
        {{"G"}, {"-remove", "G"}, {"one", "two", "three", "four"}},
    };
    // The offset is literal, so a time printed in any zone but UTC fails the match.
    const std::regex notice(R"(\* Removing previously sent notification, which was sent on: )"
                            R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000)");
    for (const Case& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.centreArguments));
        std::vector<std::string> outputs;
        // The tool runs first, so outputs[0] is its text and outputs[1] that of wrenly-centre.
        for (bool byCentre : {false, true}) {
            std::filesystem::remove_all(sandbox.centreDirectory());
            ASSERT_NO_FATAL_FAILURE(post(posts));
            RunResult removed = byCentre ? removeWithInput(row.centreArguments, StandardInput::terminal())
                                         : sandbox.notifier(row.toolArguments);
            ASSERT_TRUE(removed.exited) << describe(removed);
            EXPECT_EQ(removed.status, 0);
            EXPECT_EQ(removed.standardError, "");
            EXPECT_EQ(storedMessages(), row.left);
            std::string lines = removed.standardOutput;
            size_t count = 0;
            // Takes one line a turn and counts it. A last line without a newline fails the
            // assertion instead of being skipped, and empty output gives a count of 0.
            for (size_t start = 0; start < lines.size(); ++count) {
                size_t end = lines.find('\n', start);
                ASSERT_NE(end, std::string::npos) << lines;
                EXPECT_TRUE(std::regex_match(lines.substr(start, end - start), notice)) << lines;
                start = end + 1;
            }
            // For group g this is 4 - 3 = 1 notice, for ALL 4 - 1 = 3, and for G none.
            EXPECT_EQ(count, posts.size() - row.left.size());
            // The two deliveries happen at different moments, so their digits are levelled to 0
            // before the texts are compared.
            outputs.push_back(std::regex_replace(lines, std::regex(R"(\d)"), "0"));
        }
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

// Where there is no terminal, the tool takes standard input as a message, and the null device as an
// empty one; wrenly-centre remove reads none of it and posts nothing.
TEST_F(RemoveCommandTest, NeverReadsStandardInput) {
    struct Case {
        const char* name;
        StandardInput input;
    };
    // The first input would show up as a stored message if it were read, the second as an empty
    // one, and the third would keep a reader waiting for an end that does not come.
    const std::vector<Case> cases = {
        {"a pipe with text", StandardInput::bytes("not a message\n")},
        {"the null device", StandardInput::nullDevice()},
        {"a pipe that stays open", StandardInput::openPipe()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(sandbox.centreDirectory());
        ASSERT_NO_FATAL_FAILURE(post({{"-message", "old", "-group", "g"}, {"-message", "kept", "-group", "k"}}));
        Process process =
            Process::start({centrePath(), {"remove", "g"}, std::nullopt}, sandbox.environment(), row.input);
        RunResult removed = process.finish();
        ASSERT_TRUE(removed.exited) << describe(removed);
        EXPECT_EQ(removed.status, 0);
        // One comparison covers both halves: g is gone, and no message made from the input has
        // joined the one that was kept.
        EXPECT_EQ(storedMessages(), std::vector<std::string>{"kept"});
    }
    // The contrast: with the same null device the tool removes k and then delivers an empty
    // message, so the list holds one empty string and is not empty itself.
    RunResult byTool = sandbox.notifier({"-remove", "k"}, StandardInput::nullDevice());
    ASSERT_EQ(byTool.status, 0) << describe(byTool);
    EXPECT_EQ(storedMessages(), std::vector<std::string>{""}) << "the tool's documented behaviour changed";
}

TEST_F(RemoveCommandTest, RemovesNothingWhenTheCentreOrTheDesktopCannotBeUsed) {
    struct Case {
        const char* name;
        std::string presenter;
        bool usableDirectory;
    };
    // Each row spoils one thing. The last keeps a presenter that works, so its failure can come
    // from the directory's mode alone.
    const std::vector<Case> cases = {
        {"WRENLY_PRESENTER of no known value", "sideways", true},
        {"the desktop required, and no session bus", "freedesktop", true},
        {"a centre directory that others can write", "none", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(sandbox.centreDirectory());
        // The notification has to be delivered under a presenter that works before the row's own
        // value is put in place.
        sandbox.environment().set("WRENLY_PRESENTER", "none");
        ASSERT_NO_FATAL_FAILURE(post({{"-message", "stays", "-group", "g"}}));
        // This has to follow the post, because the directory was deleted above and exists again
        // only after a delivery.
        if (!row.usableDirectory) chmod(sandbox.centreDirectory().c_str(), 0777);
        sandbox.environment().set("WRENLY_PRESENTER", row.presenter);
        RunResult removed = sandbox.centre({"remove", "g"});
        ASSERT_TRUE(removed.exited) << describe(removed);
        EXPECT_EQ(removed.status, 1);
        EXPECT_EQ(removed.standardOutput, "");
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(removed.standardError);
        ASSERT_TRUE(entries) << removed.standardError;
        ASSERT_EQ(entries->size(), 1u) << removed.standardError;
        EXPECT_EQ((*entries)[0].program, "wrenly-centre");
        // Mode and presenter are put back before the listing, which needs a usable centre to show
        // that the notification survived.
        chmod(sandbox.centreDirectory().c_str(), 0700);
        sandbox.environment().set("WRENLY_PRESENTER", "none");
        EXPECT_EQ(storedMessages(), std::vector<std::string>{"stays"});
    }
}

}  // namespace
}  // namespace wrenly::test

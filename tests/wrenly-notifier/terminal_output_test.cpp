// What reaches a terminal: a listing on standard output and the log on standard error show the
// control characters of titles, messages and command output as visible escapes, so that a
// notification cannot retitle the window or clear the screen of whoever reads it. A pipe gets
// every byte as it was stored or written.

#include <gtest/gtest.h>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Sets the window title, rings the bell and clears the screen.
const std::string kHostileTitle = "\x1b]0;pwned\a\x1b[2J";
const std::string kShownTitle = "\\e]0;pwned\\a\\e[2J";
// Tab and newline are layout and stay; U+009B is CSI for a terminal that reads C1 controls.
const std::string kHostileMessage =
    "tab\there\nnext \xc2\x9b"
    "2J";
const std::string kShownMessage = "tab\there\nnext \\xc2\\x9b2J";
const std::string kCommand = "printf '\\033[31mred\\r\\n'";
const std::string kHostileOutput = "\x1b[31mred\r\n";
const std::string kShownOutput = "\\e[31mred\\r\n";

struct Expected {
    std::string title;
    std::string message;
    std::string output;
};
const Expected kAsWritten{kHostileTitle, kHostileMessage, kHostileOutput};
const Expected kEscaped{kShownTitle, kShownMessage, kShownOutput};

// Where the program's two outputs go, and what it is to write there.
struct Case {
    const char* name;
    OutputDevices outputs;
    const Expected& expected;
};

class TerminalOutputTest : public ::testing::Test {
protected:
    // Posts the hostile notification into the group and gives its id.
    std::int64_t post(const std::string& group) {
        RunResult posted = sandbox.notifier(
            {"-title", kHostileTitle, "-message", kHostileMessage, "-group", group, "-execute", kCommand});
        EXPECT_TRUE(posted.exited && posted.status == 0) << describe(posted);
        nlohmann::ordered_json stored = sandbox.listCentre();
        EXPECT_FALSE(stored.empty());
        return stored.empty() ? -1 : stored.back()["id"].get<std::int64_t>();
    }

    Sandbox sandbox;
};

TEST_F(TerminalOutputTest, ListingEscapesControlCharactersOnlyOnATerminal) {
    post("hostile");
    std::string deliveredAt = deliveryDateText(sandbox.listCentre().back()["deliveredAt"]);
    const Case cases[] = {
        {"a pipe gets the bytes", {}, kAsWritten},
        {"a terminal gets escapes", {OutputDevice::terminal, OutputDevice::pipe}, kEscaped},
        {"a terminal on standard error alone changes no listing",
         {OutputDevice::pipe, OutputDevice::terminal},
         kAsWritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult listed = sandbox.notifier({"-list", "hostile"}, StandardInput::terminal(), c.outputs);
        ASSERT_TRUE(listed.exited) << describe(listed);
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.standardError, "");
        EXPECT_EQ(listed.standardOutput, "GroupID\tTitle\tSubtitle\tMessage\tDelivered At\nhostile\t" +
                                             c.expected.title + "\t(null)\t" + c.expected.message + "\t" + deliveredAt +
                                             "\n");
    }
}

TEST_F(TerminalOutputTest, ClickReportEscapesControlCharactersOnlyOnATerminal) {
    const Case cases[] = {
        {"a pipe gets the text", {}, kAsWritten},
        {"a terminal gets escapes", {OutputDevice::pipe, OutputDevice::terminal}, kEscaped},
        {"a terminal on standard output alone changes no log",
         {OutputDevice::terminal, OutputDevice::pipe},
         kAsWritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // wrenly-centre click hands its standard error to the tool that writes the report.
        RunResult clicked = sandbox.centre({"click", std::to_string(post(c.name))}, c.outputs);
        ASSERT_TRUE(clicked.exited) << describe(clicked);
        EXPECT_EQ(clicked.status, 0) << describe(clicked);
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(clicked.standardError);
        ASSERT_TRUE(entries.has_value()) << clicked.standardError;
        ASSERT_EQ(entries->size(), 9u) << clicked.standardError;
        EXPECT_EQ((*entries)[2].text, "    title: " + c.expected.title);
        EXPECT_EQ((*entries)[4].text, "  message: " + c.expected.message);
        EXPECT_EQ((*entries)[8].text, "command output:\n" + c.expected.output);
    }
}

}  // namespace
}  // namespace wrenly::test

// -timeout, -urgency, -icon, -actions and -wait without a desktop: what the centre keeps, which
// values are refused, and a button's click through `wrenly-centre click ID LABEL`.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

using json = nlohmann::ordered_json;

// Runs the notifier with the presentation options and reads the outcome from three places: the
// centre's JSON, the log entries on standard error and, for clicks, a file that the clicked
// command writes. Accepted values must appear in the listing, refused ones must leave the centre
// as it was, and a click must name a button that the stored notification has. Tables that reuse
// the fixture's sandbox count on each row leaving the centre as the next one expects it.
// logTexts() turns a run's standard error into comparable texts.
class PresentationOptionsTest : public ::testing::Test {
protected:
    // The texts of the run's log entries; fails the test when standard error holds anything else.
    static std::vector<std::string> logTexts(const RunResult& result) {
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
        EXPECT_TRUE(entries) << describe(result);
        std::vector<std::string> texts;
        // After a failed parse the optional is empty; the fallback list lets the test go on to its
        // other checks.
        for (const LogEntry& entry : entries.value_or(std::vector<LogEntry>{})) texts.push_back(entry.text);
        return texts;
    }

    Sandbox sandbox;
};

TEST_F(PresentationOptionsTest, TheCentreKeepsThemAndListsThem) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // In a json initializer, a braced list made up only of pairs that start with a string
        // becomes an object, and other lists become arrays. So the outer braces give keys, while
        // {"Retry", "Ignore"} is an array of two labels.
        json expected;  // the keys that the listing holds beside the usual ones
    };
    // The values show what is normalised and what is not: 007 is stored as the number 7, but the
    // spaces in " Re try " survive. The backslash goes before a value is checked, so \5 is a valid
    // time. It goes once for the whole of -actions, not once per label: \-Retry,x gives -Retry and
    // x.
    const std::vector<Case> cases = {
        {"none of them: the listing is as before", {}, json::object()},
        {"every one",
         {"-timeout", "0", "-urgency", "critical", "-icon", "/usr/share/pixmaps/build.png", "-actions", "Retry,Ignore"},
         {{"timeout", 0},
          {"urgency", "critical"},
          {"icon", "/usr/share/pixmaps/build.png"},
          {"actions", {"Retry", "Ignore"}}}},
        {"the largest time, a theme icon and one button",
         {"-timeout", "2147483", "-urgency", "low", "-icon", "dialog-warning", "-actions",
          "Open \xe2\x80\x9clog\xe2\x80\x9d"},
         {{"timeout", 2147483},
          {"urgency", "low"},
          {"icon", "dialog-warning"},
          {"actions", {"Open \xe2\x80\x9clog\xe2\x80\x9d"}}}},
        {"leading zeros, spaces inside a label",
         {"-timeout", "007", "-urgency", "normal", "-actions", " Re try ,Later"},
         {{"timeout", 7}, {"urgency", "normal"}, {"actions", {" Re try ", "Later"}}}},
        {"one leading backslash is dropped, as for every option",
         {"-icon", "\\dialog-error", "-actions", "\\-Retry,x", "-timeout", "\\5", "-urgency", "\\low"},
         {{"timeout", 5}, {"urgency", "low"}, {"icon", "dialog-error"}, {"actions", {"-Retry", "x"}}}},
    };
    // The order counts here: the listing's keys are compared with this sequence. ordered_json
    // keeps the order of the text it was read from, where plain json would sort the keys.
    const std::vector<std::string> usualKeys = {"id",      "sender", "title",    "subtitle",
                                                "message", "sound",  "userInfo", "deliveredAt"};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<std::string> arguments = {"-message", "m"};
        arguments.insert(arguments.end(), testCase.arguments.begin(), testCase.arguments.end());
        RunResult result = sandbox.notifierSucceeding(arguments);
        // A delivery that replaces nothing prints nothing.
        EXPECT_EQ(result.standardOutput, "");
        json stored = sandbox.listCentre();
        ASSERT_EQ(stored.size(), 1u) << stored.dump();
        json extra = json::object();
        std::vector<std::string> keys;
        for (const auto& [key, value] : stored[0].items()) {
            keys.push_back(key);
            // Any key outside the usual set lands here, so a key that no option asked for fails
            // the comparison too. The first row expects none at all.
            if (std::find(usualKeys.begin(), usualKeys.end(), key) == usualKeys.end()) extra[key] = value;
        }
        // Two ordered_json objects are equal only if their keys also stand in the same order. The
        // expected order is timeout, urgency, icon, actions, even in the last row, whose arguments
        // come in another order.
        EXPECT_EQ(extra, testCase.expected);
        // New keys stand after "sound", so that the usual ones keep their order.
        std::vector<std::string> usualInOrder;
        std::copy_if(keys.begin(), keys.end(), std::back_inserter(usualInOrder),
                     [&](const std::string& key) { return !extra.contains(key); });
        // With the extra keys taken out, the rest must be the usual list exactly, which catches a
        // missing key as well as a moved one.
        EXPECT_EQ(usualInOrder, usualKeys);
        // A notification left behind would break the size check of the next row, so a failed
        // removal ends the test.
        ASSERT_EQ(sandbox.notifier({"-remove", "ALL"}).status, 0);
    }
    // The tab-separated listing knows nothing of them.
    sandbox.notifierSucceeding({"-message", "m", "-group", "g", "-urgency", "critical", "-actions", "A,B"});
    RunResult listed = sandbox.notifier({"-list", "g"}, StandardInput::nullDevice());
    EXPECT_EQ(listed.standardOutput.substr(0, listed.standardOutput.find('\n')),
              "GroupID\tTitle\tSubtitle\tMessage\tDelivered At");
    // Five columns are split by four tabs, and there are two lines, the header and one row: 2 x 4
    // = 8. A column added for the urgency or the buttons would raise the count.
    EXPECT_EQ(std::count(listed.standardOutput.begin(), listed.standardOutput.end(), '\t'), 8);
}

TEST_F(PresentationOptionsTest, AValueThatAnOptionDoesNotTakeChangesNothing) {
    // The limit is tested from both sides: the test above stores 2147483, and a row below has
    // 2147484 refused.
    const std::string seconds = "(it takes whole seconds from 0 to 2147483).";
    const std::string labels = "(it takes button labels separated by commas, each one not empty and different).";
    const std::string icon = "(it takes an icon-theme name or the absolute path of an image).";
    // A server that reads a FIFO waits until someone writes to it, and shows nothing after it.
    const std::string notAFile =
        "(it is not a regular file; it takes an icon-theme name or the absolute path of an "
        "image).";
    const std::filesystem::path fifo = sandbox.directory() / "icon-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The link gets a row of its own, to show that the check looks at what a link leads to and not
    // at the link itself.
    std::filesystem::create_symlink(fifo, sandbox.directory() / "icon-link");
    // -wait prints a label, and the command reads it: each must stay one line of plain text.
    const std::string controls = "(it takes button labels separated by commas, none with a control character).";
    struct Case {
        std::vector<std::string> arguments;
        std::string entry;
    };
    // Some rows are there for one way of getting the check wrong. The 23-digit time does not fit
    // 64 bits, so the reading has to notice overflow. "-0" is in range by value but carries a
    // sign. "\xc2\x9b" is the UTF-8 form of the control character U+009B, which a test for bytes
    // below 0x20 would miss.
    const std::vector<Case> cases = {
        {{"-timeout", "-1"}, "Invalid value for -timeout: \"-1\" " + seconds},
        {{"-timeout", "1.5"}, "Invalid value for -timeout: \"1.5\" " + seconds},
        {{"-timeout", ""}, "Invalid value for -timeout: \"\" " + seconds},
        {{"-timeout", " 5"}, "Invalid value for -timeout: \" 5\" " + seconds},
        {{"-timeout", "+5"}, "Invalid value for -timeout: \"+5\" " + seconds},
        {{"-timeout", "2147484"}, "Invalid value for -timeout: \"2147484\" " + seconds},
        {{"-timeout", "99999999999999999999999"}, "Invalid value for -timeout: \"99999999999999999999999\" " + seconds},
        {{"-wait", "soon"}, "Invalid value for -wait: \"soon\" " + seconds},
        {{"-wait", "-0"}, "Invalid value for -wait: \"-0\" " + seconds},
        {{"-urgency", "high"}, "Invalid value for -urgency: \"high\" (it takes low, normal or critical)."},
        {{"-urgency", "Critical"}, "Invalid value for -urgency: \"Critical\" (it takes low, normal or critical)."},
        {{"-urgency", "2"}, "Invalid value for -urgency: \"2\" (it takes low, normal or critical)."},
        {{"-icon", ""}, "Invalid value for -icon: \"\" " + icon},
        {{"-icon", "icons/build.png"}, "Invalid value for -icon: \"icons/build.png\" " + icon},
        {{"-icon", "~/build.png"}, "Invalid value for -icon: \"~/build.png\" " + icon},
        {{"-icon", fifo.string()}, "Invalid value for -icon: \"" + fifo.string() + "\" " + notAFile},
        {{"-icon", (sandbox.directory() / "icon-link").string()},
         "Invalid value for -icon: \"" + (sandbox.directory() / "icon-link").string() + "\" " + notAFile},
        {{"-icon", sandbox.directory().path().string()},
         "Invalid value for -icon: \"" + sandbox.directory().path().string() + "\" " + notAFile},
        {{"-actions", "Retry,Ig\nnore"}, "Invalid value for -actions: \"Retry,Ig\nnore\" " + controls},
        {{"-actions", "\x1b[2JRetry"}, "Invalid value for -actions: \"\x1b[2JRetry\" " + controls},
        {{"-actions", "Re\ttry"}, "Invalid value for -actions: \"Re\ttry\" " + controls},
        {{"-actions", "Retry\x7f"}, "Invalid value for -actions: \"Retry\x7f\" " + controls},
        {{"-actions", "Retry\xc2\x9b"}, "Invalid value for -actions: \"Retry\xc2\x9b\" " + controls},
        {{"-actions", ""}, "Invalid value for -actions: \"\" " + labels},
        {{"-actions", "Retry,"}, "Invalid value for -actions: \"Retry,\" " + labels},
        {{"-actions", ",Retry"}, "Invalid value for -actions: \",Retry\" " + labels},
        {{"-actions", "Retry,,Ignore"}, "Invalid value for -actions: \"Retry,,Ignore\" " + labels},
        {{"-actions", "Retry,Retry"}, "Invalid value for -actions: \"Retry,Retry\" " + labels},
        // Checked before a removal too: a mistyped run removes nothing either.
        {{"-remove", "G", "-urgency", "urgent"},
         "Invalid value for -urgency: \"urgent\" (it takes low, normal or critical)."},
    };
    // This notification is the witness for every row. A refused run must neither add "m" beside it
    // nor, in the row with -remove G, take it away.
    sandbox.notifierSucceeding({"-message", "kept", "-group", "G"});
    for (const Case& testCase : cases) {
        std::string trace;
        // Many rows share an option, so the trace shows the arguments themselves. The brackets
        // make an empty value or a leading space visible.
        for (const std::string& argument : testCase.arguments) trace += " [" + argument + "]";
        SCOPED_TRACE(trace);
        std::vector<std::string> arguments = {"-message", "m"};
        arguments.insert(arguments.end(), testCase.arguments.begin(), testCase.arguments.end());
        RunResult result = sandbox.notifier(arguments);
        EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
        EXPECT_EQ(result.standardOutput, "");
        // Comparing the whole list also proves that the run logged exactly one entry.
        EXPECT_EQ(logTexts(result), std::vector<std::string>{testCase.entry});
        json stored = sandbox.listCentre();
        ASSERT_EQ(stored.size(), 1u) << stored.dump();
        EXPECT_EQ(stored[0]["message"], "kept");
    }
}

TEST_F(PresentationOptionsTest, WaitWithoutADesktopEndsAtOnceAndStoresNothing) {
    struct Case {
        const char* name;
        // Changes the environment of the row's own sandbox before the notifier runs.
        std::function<void(Environment&)> set;
        std::string entry;
    };
    // The first row changes nothing, because a sandbox starts with WRENLY_PRESENTER set to none.
    // The second row's empty entry selects the check of the message's beginning instead of its
    // full text.
    const std::vector<Case> cases = {
        {"WRENLY_PRESENTER=none", [](Environment&) {},
         "Cannot wait for the notification: WRENLY_PRESENTER is none, so no desktop shows it"},
        {"no session bus", [](Environment& environment) { environment.unset("WRENLY_PRESENTER"); }, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A row may change the environment, so each has its own sandbox. The fixture's one keeps
        // its settings for the check after the loop.
        Sandbox own;
        testCase.set(own.environment());
        RunResult result = own.notifier({"-message", "m", "-wait", "0", "-group", "g"});
        EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
        EXPECT_EQ(result.standardOutput, "");
        std::vector<std::string> entries = logTexts(result);
        ASSERT_EQ(entries.size(), 1u) << describe(result);
        if (!testCase.entry.empty()) {
            EXPECT_EQ(entries[0], testCase.entry);
        } else {
            EXPECT_TRUE(entries[0].starts_with("Cannot wait for the notification: no session bus")) << entries[0];
        }
        // The run gives up before it stores anything, so a failed -wait leaves no notification
        // that the caller would have to clean up.
        EXPECT_TRUE(own.listCentre().empty());
    }
    // Without a message there is nothing to wait for: the run does what it did before.
    EXPECT_EQ(sandbox.notifier({"-list", "ALL", "-wait", "0"}, StandardInput::nullDevice()).status, 0);
}

TEST_F(PresentationOptionsTest, ClickOnAButtonRunsTheCommandWithItsLabel) {
    std::filesystem::path marker = sandbox.directory() / "action";
    // The form ${NAME-unset} without a colon yields "unset" only if the variable does not exist;
    // with a colon, an empty value would look the same. printf '%s' adds no newline, so the file
    // holds exactly the label. The path stands in single quotes and must not contain one.
    std::string command = "printf '%s' \"${WRENLY_ACTION-unset}\" > '" + marker.string() + "'";
    struct Case {
        const char* name;
        // The arguments that follow the ID. An empty list clicks the notification itself.
        std::vector<std::string> label;
        std::string seen;
    };
    const std::vector<Case> cases = {
        {"a button", {"Ignore"}, "Ignore"},
        {"a button whose label has spaces", {"Try again"}, "Try again"},
        {"the notification itself", {}, "unset"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Without this, a command that failed to run would go unnoticed whenever the text left by
        // the row before happened to match.
        std::filesystem::remove(marker);
        sandbox.notifierSucceeding({"-message", "m", "-actions", "Try again,Ignore", "-execute", command});
        // Each row's click removes its notification, as the last check of the loop confirms, so
        // the first entry is the one just delivered.
        std::int64_t id = sandbox.listCentre()[0]["id"].get<std::int64_t>();
        std::vector<std::string> arguments = {"click", std::to_string(id)};
        arguments.insert(arguments.end(), testCase.label.begin(), testCase.label.end());
        // A WRENLY_ACTION of the caller's own never passes for a click on the notification itself.
        sandbox.environment().set("WRENLY_ACTION", "stale");
        RunResult clicked = sandbox.centre(arguments);
        // The sandbox's environment outlives the row, and the next notifier run should not inherit
        // the value.
        sandbox.environment().unset("WRENLY_ACTION");
        EXPECT_TRUE(clicked.exited && clicked.status == 0) << describe(clicked);
        // The file is read without waiting, so the test relies on the command having finished by
        // the time the click returns.
        EXPECT_EQ(readFile(marker), testCase.seen);
        EXPECT_TRUE(sandbox.listCentre().empty());
    }
}

TEST_F(PresentationOptionsTest, ClickOnAButtonThatTheNotificationLacksIsAWrongCall) {
    sandbox.notifierSucceeding({"-message", "m", "-actions", "Retry"});
    sandbox.notifierSucceeding({"-message", "without buttons"});
    json stored = sandbox.listCentre();
    // The rows below index both entries, so a wrong count has to stop the test here.
    ASSERT_EQ(stored.size(), 2u);
    struct Case {
        std::int64_t id;
        std::string label;
    };
    // A label must match exactly. "retry" differs in case, and "Retry," carries a separator that
    // is not part of any label. The last row uses a label that exists, but only on the other
    // notification.
    for (const Case& testCase :
         {Case{stored[0]["id"].get<std::int64_t>(), "retry"}, Case{stored[0]["id"].get<std::int64_t>(), "Retry,"},
          Case{stored[1]["id"].get<std::int64_t>(), "Retry"}}) {
        SCOPED_TRACE(testCase.label);
        RunResult clicked = sandbox.centre({"click", std::to_string(testCase.id), testCase.label});
        // A wrong call to wrenly-centre ends with 2, unlike a value that the notifier refuses,
        // which ends with 1.
        EXPECT_TRUE(clicked.exited && clicked.status == 2) << describe(clicked);
        EXPECT_EQ(clicked.standardError, "wrenly-centre: notification " + std::to_string(testCase.id) +
                                             " has no button \"" + testCase.label + "\"\n");
    }
    EXPECT_EQ(sandbox.listCentre().size(), 2u) << "a wrong call clicks nothing";
}

// The label that a wrong call gives is shown as the log shows text: escaped on a terminal, where
// it could act on the screen, and byte for byte elsewhere.
TEST_F(PresentationOptionsTest, AWrongCallsLabelIsEscapedOnATerminal) {
    sandbox.notifierSucceeding({"-message", "m", "-actions", "Retry"});
    const std::string id = std::to_string(sandbox.listCentre()[0]["id"].get<std::int64_t>());
    // Holds an escape character, a bell and a newline around printable text, so that one label
    // shows how each of them is treated.
    const std::string label = "\x1b]0;owned\aRetry\n";
    struct Case {
        const char* name;
        OutputDevice standardError;
        std::string shown;
    };
    // On a terminal the escape character is shown as the two characters \e and the bell as \a,
    // while the newline stays a newline. A pipe receives the label's own bytes.
    const Case cases[] = {
        {"a terminal", OutputDevice::terminal, "\\e]0;owned\\aRetry\n"},
        {"a pipe", OutputDevice::pipe, label},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Standard output is a pipe in both rows, so only the device behind standard error can
        // make the difference.
        RunResult clicked = sandbox.centre({"click", id, label}, {OutputDevice::pipe, testCase.standardError});
        EXPECT_TRUE(clicked.exited && clicked.status == 2) << describe(clicked);
        EXPECT_EQ(clicked.standardError,
                  "wrenly-centre: notification " + id + " has no button \"" + testCase.shown + "\"\n");
    }
}

}  // namespace
}  // namespace wrenly::test

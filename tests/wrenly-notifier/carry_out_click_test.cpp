// A click on a delivered notification, seen from outside: `wrenly-centre click ID` starts the
// tool for it, and the tool removes it, writes the click's report to its log, activates the
// application, runs the command, opens the URL and ends with 0 or 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Applications start, and URLs open, after the click has ended: these tests wait for what they
// leave behind, up to this long, as a guard against hangs and not as a measure.
constexpr std::chrono::seconds kAppearanceGuard{30};

// The id is the entry's file name without .desktop, and SetUp writes a file of that name.
const std::string kMarkerDesktopEntryId = "org.example.Marker";
// No test writes an entry for this id, so activating it has to fail.
const std::string kUnknownDesktopEntryId = "org.example.NoSuchApplication";
// Compared whole with the log entry, so the spelling here has to stay the same as the tool's.
const std::string kMissingApplicationEntry = "Unable to find an application with the specified bundle indentifier.";

// Waits until the file exists; false when the guard passes first.
bool waitForFile(const std::filesystem::path& path) {
    // A steady clock keeps the wait the same length when the system time is changed meanwhile.
    auto deadline = std::chrono::steady_clock::now() + kAppearanceGuard;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Drops program and process id, which toolEntries has checked already, and keeps the order, so
// that tests can pick entries by index.
std::vector<std::string> texts(const std::vector<LogEntry>& entries) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : entries) texts.push_back(entry.text);
    return texts;
}

// The eight report entries with these values, in the log's fixed words; std::nullopt is an
// absent value.
std::vector<std::string> report(std::optional<std::string> group, std::optional<std::string> title,
                                std::optional<std::string> subtitle, std::optional<std::string> message,
                                std::optional<std::string> desktopEntryId, std::optional<std::string> command,
                                std::optional<std::string> open) {
    // An absent value becomes (null), while a present but empty one stays empty: an empty group
    // gives " group ID: " with nothing after it.
    auto shown = [](const std::optional<std::string>& value) { return value.value_or("(null)"); };
    // The labels are padded to nine characters and are part of the comparison. The positions
    // matter too: the application is entry 5, the command 6 and the URL 7, so whatever the actions
    // add to the log starts at index 8.
    return {
        "User activated notification:",  " group ID: " + shown(group),   "    title: " + shown(title),
        " subtitle: " + shown(subtitle), "  message: " + shown(message), "bundle ID: " + shown(desktopEntryId),
        "  command: " + shown(command),  "     open: " + shown(open),
    };
}

// A private desktop: an application whose start leaves a marker file, and the default handler of
// the wrenlytest: URL scheme, which records the URL it was given.
class ClickTest : public ::testing::Test {
protected:
    // Runs before each test and gives the sandbox its own desktop entries, so that neither
    // starting an application nor opening a URL depends on what the machine has installed.
    void SetUp() override {
        std::filesystem::path applications = sandbox.directory() / "xdg/data/applications";
        std::filesystem::create_directories(applications);
        std::filesystem::create_directories(sandbox.directory() / "xdg/config");
        // The file is written under another name and then renamed, so that a file that exists
        // is complete.
        auto shellWriting = [](const std::string& producer, const std::filesystem::path& file) {
            std::string part = file.string() + ".part";
            // The producer ends up inside single quotes and must not contain one itself; that is
            // why the URL recorder below uses double quotes.
            return "/bin/sh -c '" + producer + " > " + part + " && mv " + part + " " + file.string() + "'";
        };
        writeFile(applications / (kMarkerDesktopEntryId + ".desktop"),
                  "[Desktop Entry]\n"
                  "Type=Application\n"
                  "Name=Marker\n"
                  "Exec=" +
                      shellWriting("echo started", markerPath()) + "\n");
        // In an Exec line a percent sign starts a field code, so the one meant for printf is
        // doubled. The word sh after the script becomes $0, which makes the URL that replaces %u
        // arrive as $1.
        writeFile(applications / "wrenlytest-handler.desktop",
                  "[Desktop Entry]\n"
                  "Type=Application\n"
                  "Name=URL recorder\n"
                  "Exec=" +
                      shellWriting(R"(printf "%%s\n" "$1")", openedPath()) +
                      " sh %u\n"
                      "MimeType=x-scheme-handler/wrenlytest;\n");
        // Names the recorder as the default for the scheme. Tests use the scheme wrenlynohandler
        // where opening has to fail.
        writeFile(sandbox.directory() / "xdg/config/mimeapps.list",
                  "[Default Applications]\n"
                  "x-scheme-handler/wrenlytest=wrenlytest-handler.desktop\n");
    }

    // Neither of these files exists until the application or the handler has run, so their
    // presence is the evidence of a start.
    std::filesystem::path markerPath() const { return sandbox.directory() / "application-started"; }
    std::filesystem::path openedPath() const { return sandbox.directory() / "opened-url"; }

    // Posts a notification and gives its id, found in the centre by its message.
    std::int64_t post(const std::vector<std::string>& arguments) {
        RunResult posted = sandbox.notifier(arguments);
        // GoogleTest's ASSERT macros need a function that returns void, so this helper records a
        // failure and carries on to its return.
        EXPECT_TRUE(posted.exited && posted.status == 0) << describe(posted);
        std::string message;
        // Stops one short of the end, as an option in the last place has no value after it. When
        // -message is repeated, the last one counts.
        for (size_t at = 0; at + 1 < arguments.size(); ++at) {
            if (arguments[at] == "-message") message = arguments[at + 1];
        }
        std::optional<std::int64_t> found;
        for (const auto& notification : sandbox.listCentre()) {
            // The message is the key of this search and the last match wins, so a test that keeps
            // several notifications has to give them different messages.
            if (notification["message"] == message) found = notification["id"].get<std::int64_t>();
        }
        EXPECT_TRUE(found.has_value()) << "no notification with the message " << message;
        // After a failure the caller still gets a number, one that names no notification: a click
        // on -1 ends with status 2.
        return found.value_or(-1);
    }

    // Returns when the click has ended. The status is 2 when wrenly-centre finds no such
    // notification, and otherwise comes from the tool's actions.
    RunResult click(std::int64_t id) const { return sandbox.centre({"click", std::to_string(id)}); }

    // The log entries of the tool that the click started; fails the test when standard error
    // holds anything else.
    std::vector<LogEntry> toolEntries(const RunResult& clicked) const {
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(clicked.standardError);
        EXPECT_TRUE(entries.has_value()) << "not log entries: " << clicked.standardError;
        // The failure is recorded by now. Callers get an empty list, so they have to check the
        // size before they index into it.
        if (!entries) return {};
        for (const LogEntry& entry : *entries) {
            EXPECT_EQ(entry.program, "wrenly-notifier") << entry.text;
            // With front() as the reference, a second process writing to the same log would be
            // noticed, such as a tool started by the click's command.
            EXPECT_EQ(entry.pid, entries->front().pid) << "one tool writes the whole log: " << entry.text;
        }
        return *entries;
    }

    // Gives a copy of the listed notification, or std::nullopt once a click or a removal has taken
    // it out of the centre.
    std::optional<nlohmann::ordered_json> stored(std::int64_t id) const {
        for (const auto& notification : sandbox.listCentre()) {
            if (notification["id"] == id) return notification;
        }
        return std::nullopt;
    }

    Sandbox sandbox;
};

TEST_F(ClickTest, ReportListsEightEntriesInOrderWithNullForAbsentValues) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    // The rows tell absent from empty. A missing title is reported as Wrenly and a missing group
    // as (null), while an empty title or group stays an empty text.
    const std::vector<Case> cases = {
        {"only a message",
         {"-message", "only text"},
         report(std::nullopt, "Wrenly", std::nullopt, "only text", std::nullopt, std::nullopt, std::nullopt)},
        {"every text and action",
         {"-message", "full", "-title", "Build", "-subtitle", "nightly", "-group", "ci", "-activate",
          kMarkerDesktopEntryId, "-execute", "true", "-open", "wrenlytest://report"},
         report("ci", "Build", "nightly", "full", kMarkerDesktopEntryId, "true", "wrenlytest://report")},
        {"empty title and empty group",
         {"-message", "blank", "-title", "", "-group", ""},
         report("", "", std::nullopt, "blank", std::nullopt, std::nullopt, std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult clicked = click(post(c.arguments));
        ASSERT_TRUE(clicked.exited) << describe(clicked);
        EXPECT_EQ(clicked.status, 0) << describe(clicked);
        EXPECT_EQ(clicked.standardOutput, "") << "a click writes nothing to standard output";
        std::vector<std::string> logged = texts(toolEntries(clicked));
        // A lower bound, because the row with a command logs its output after the report; the
        // comparison below takes the first eight entries alone.
        ASSERT_GE(logged.size(), 8u) << clicked.standardError;
        EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + 8), c.expected);
    }
    // The "every text and action" case started the application and opened the URL as well.
    EXPECT_TRUE(waitForFile(markerPath()));
    // Both files come from the second row, as the other two have no actions.
    EXPECT_TRUE(waitForFile(openedPath()));
}

TEST_F(ClickTest, StatusIsZeroOnlyWhenEveryAttemptedActionSucceeds) {
    struct Case {
        const char* name;
        std::vector<std::string> actions;
        int status;
    };
    // Each failing row but the last has a single action, so its status can be put down to that
    // action. The last has the failure in the middle, where a status taken from the final action
    // alone would hide it.
    const std::vector<Case> cases = {
        {"no action", {}, 0},
        {"every action succeeds",
         {"-activate", kMarkerDesktopEntryId, "-execute", "true", "-open", "wrenlytest://all-good"},
         0},
        {"an unknown application", {"-activate", kUnknownDesktopEntryId}, 1},
        {"an empty desktop-entry id", {"-activate", ""}, 1},
        {"a command that fails", {"-execute", "exit 3"}, 1},
        {"a shell ended by a signal", {"-execute", "kill -TERM $$"}, 1},
        {"a URL scheme without a handler", {"-open", "wrenlynohandler://somewhere"}, 1},
        {"a text that is no URL", {"-open", "no scheme here"}, 1},
        {"one failure among successes",
         {"-activate", kMarkerDesktopEntryId, "-execute", "false", "-open", "wrenlytest://one-fails"},
         1},
    };
    int posted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each row its own message, by which post then finds the id: status 1,
        // status 2 and so on.
        std::vector<std::string> arguments = {"-message", "status " + std::to_string(++posted)};
        arguments.insert(arguments.end(), c.actions.begin(), c.actions.end());
        RunResult clicked = click(post(arguments));
        ASSERT_TRUE(clicked.exited) << describe(clicked);
        EXPECT_EQ(clicked.status, c.status) << describe(clicked);
    }
}

// The first action fails on purpose. Its trace has to come before that of the command, and the URL
// still has to reach its handler.
TEST_F(ClickTest, EveryActionIsAttemptedAfterAFailedOne) {
    std::int64_t id = post({"-message", "after a failure", "-activate", kUnknownDesktopEntryId, "-execute",
                            "echo still ran", "-open", "wrenlytest://still/opened"});
    RunResult clicked = click(id);
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 1) << "the command and the URL succeed, the activation does not";

    std::vector<std::string> logged = texts(toolEntries(clicked));
    // Eight report entries, one for the failed activation and one for the command's output. The
    // URL that opened adds none.
    ASSERT_EQ(logged.size(), 10u) << clicked.standardError;
    EXPECT_EQ(logged[5], "bundle ID: " + kUnknownDesktopEntryId);
    EXPECT_EQ(logged[8], kMissingApplicationEntry) << "the failure follows the report";
    EXPECT_EQ(logged[9], "command output:\nstill ran\n");
    // The handler is still starting when the click ends, so the file has to be waited for before
    // it is read.
    ASSERT_TRUE(waitForFile(openedPath())) << "the URL was not opened";
    EXPECT_EQ(readFile(openedPath()), "wrenlytest://still/opened\n");
}

TEST_F(ClickTest, ActivationStartsTheApplicationOfTheDesktopEntry) {
    std::int64_t id = post({"-message", "activate", "-activate", kMarkerDesktopEntryId});
    RunResult clicked = click(id);
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 0) << describe(clicked);
    // Exactly eight, so neither a success message nor an entry for a command that was not given
    // may appear.
    EXPECT_EQ(toolEntries(clicked).size(), 8u) << "a found application adds nothing to the report";
    ASSERT_TRUE(waitForFile(markerPath())) << "the application did not start";
    EXPECT_EQ(readFile(markerPath()), "started\n");
}

TEST_F(ClickTest, ActivationFindsEntriesInTheSystemDataDirectoriesToo) {
    // Only in the second of two $XDG_DATA_DIRS: the lookup goes through each of them.
    std::filesystem::path second = sandbox.directory() / "xdg/system-data";
    std::filesystem::create_directories(second / "applications");
    // Moved rather than copied: were the entry left in the user's data directory, the lookup would
    // find it there and prove nothing about the system ones.
    std::filesystem::rename(sandbox.directory() / "xdg/data/applications" / (kMarkerDesktopEntryId + ".desktop"),
                            second / "applications" / (kMarkerDesktopEntryId + ".desktop"));
    // The first directory listed holds no such entry, so a lookup that gave up after it would
    // fail.
    sandbox.environment().set("XDG_DATA_DIRS",
                              (sandbox.directory() / "xdg/data-dirs").string() + ":" + second.string());

    RunResult clicked = click(post({"-message", "system entry", "-activate", kMarkerDesktopEntryId}));
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 0) << describe(clicked);
    ASSERT_TRUE(waitForFile(markerPath())) << "the application did not start";
}

TEST_F(ClickTest, ClickedNotificationLeavesTheCentreAndTheOthersStay) {
    // Three different groups, because a delivery into the same group by the same sender would
    // replace the one before it.
    std::int64_t before = post({"-message", "stays before", "-group", "one"});
    std::int64_t clickedId = post({"-message", "every action fails", "-group", "two", "-activate",
                                   kUnknownDesktopEntryId, "-execute", "exit 1", "-open", "wrenlynohandler://x"});
    std::int64_t after = post({"-message", "stays after", "-group", "three"});
    // Copies from before the click, so that the comparison afterwards covers every listed field
    // and not just the ids.
    nlohmann::ordered_json keptBefore = *stored(before);
    nlohmann::ordered_json keptAfter = *stored(after);

    RunResult clicked = click(clickedId);
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 1);

    nlohmann::ordered_json remaining = sandbox.listCentre();
    // All three actions of the clicked notification fail and it is gone all the same: leaving the
    // centre does not depend on their success.
    ASSERT_EQ(remaining.size(), 2u) << remaining.dump(2);
    EXPECT_EQ(remaining[0], keptBefore);
    EXPECT_EQ(remaining[1], keptAfter);

    RunResult again = click(clickedId);
    ASSERT_TRUE(again.exited) << describe(again);
    // Status 2 comes from wrenly-centre, which no longer finds the id and so starts no tool.
    EXPECT_EQ(again.status, 2) << "a notification is clicked once";
}

TEST_F(ClickTest, CommandOutputIsOneEntryAfterTheReport) {
    // The entry is the expected text of the one log entry that the command adds, its heading line
    // included.
    struct Case {
        const char* name;
        std::string command;
        std::string entry;
        int status;
    };
    // Both streams land in one entry in the order they were written, and no newline is added after
    // fourth. In the second row a single byte that is not UTF-8 turns the whole output into
    // (null), but the command itself succeeded, so the status stays 0. An empty command still runs
    // and logs an empty output.
    const std::vector<Case> cases = {
        {"both streams, in the order written", "echo first; echo second >&2; printf 'third\\n'; printf 'fourth' >&2",
         "command output:\nfirst\nsecond\nthird\nfourth", 0},
        {"output that is not UTF-8", "printf 'caf\\351\\n'", "command output:\n(null)", 0},
        {"a failing command is logged too", "echo failing; exit 3", "command output:\nfailing\n", 1},
        {"shell syntax is the shell's", "X='a b'; echo \"$X\" | tr ' ' '-'", "command output:\na-b\n", 0},
        {"an empty command", "", "command output:\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult clicked = click(post({"-message", c.name, "-execute", c.command}));
        ASSERT_TRUE(clicked.exited) << describe(clicked);
        EXPECT_EQ(clicked.status, c.status) << describe(clicked);
        EXPECT_EQ(clicked.standardOutput, "") << "the output goes to the log, not to standard output";
        std::vector<std::string> logged = texts(toolEntries(clicked));
        // Eight report entries and the output, however many lines or streams the command wrote.
        ASSERT_EQ(logged.size(), 9u) << clicked.standardError;
        EXPECT_EQ(logged[6], "  command: " + c.command);
        EXPECT_EQ(logged[8], c.entry);
    }
}

TEST_F(ClickTest, OutputOfABackgroundProcessThatKeepsThePipeIsGathered) {
    // The background process writes only once the shell is about to end, and keeps the pipe open
    // until then: the tool has to read on past the shell's end.
    std::filesystem::path ready = sandbox.directory() / "foreground-done";
    // The ready file fixes the order of the two texts. The shell creates it after its own echo and
    // then exits, and the background part polls for it before it writes, so its line comes second
    // in each run.
    std::string command = "(until [ -e '" + ready.string() +
                          "' ]; do sleep 0.05; done; echo from the background) & echo from the shell; touch '" +
                          ready.string() + "'; exit 0";
    RunResult clicked = click(post({"-message", "background", "-execute", command}));
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 0) << "the status is the shell's";
    std::vector<std::string> logged = texts(toolEntries(clicked));
    ASSERT_EQ(logged.size(), 9u) << clicked.standardError;
    // A tool that stopped reading when the shell exited would log the first line and could lose
    // the second.
    EXPECT_EQ(logged[8], "command output:\nfrom the shell\nfrom the background\n");
}

TEST_F(ClickTest, UrlWithASpaceIsStoredReportedAndOpenedEscaped) {
    // One space in the path and one in the query, to show that both parts are escaped.
    std::int64_t id = post({"-message", "space", "-open", "wrenlytest://host/a b?q=x y"});
    std::optional<nlohmann::ordered_json> notification = stored(id);
    ASSERT_TRUE(notification.has_value());
    // Escaped at delivery already: each space becomes %20, while the colon, slashes, question mark
    // and equals sign stay as they are.
    EXPECT_EQ((*notification)["userInfo"]["open"], "wrenlytest://host/a%20b?q=x%20y");

    RunResult clicked = click(id);
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 0) << describe(clicked);
    std::vector<std::string> logged = texts(toolEntries(clicked));
    ASSERT_EQ(logged.size(), 8u) << clicked.standardError;
    EXPECT_EQ(logged[7], "     open: wrenlytest://host/a%20b?q=x%20y");
    ASSERT_TRUE(waitForFile(openedPath())) << "the URL was not opened";
    // The click must hand on the stored text as it is. Escaping it a second time would turn %20
    // into %2520.
    EXPECT_EQ(readFile(openedPath()), "wrenlytest://host/a%20b?q=x%20y\n");
}

TEST_F(ClickTest, UrlWithoutAHandlerFailsAfterTheCommandHasRun) {
    RunResult clicked =
        click(post({"-message", "no handler", "-execute", "echo ran", "-open", "wrenlynohandler://nowhere"}));
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 1);
    std::vector<std::string> logged = texts(toolEntries(clicked));
    // A lower bound, as the test leaves open whether the failed opening logs something of its own
    // after the output.
    ASSERT_GE(logged.size(), 9u) << clicked.standardError;
    EXPECT_EQ(logged[8], "command output:\nran\n") << "the URL comes after the command";
    // The recorder is registered for another scheme and must not be used as a substitute.
    EXPECT_FALSE(std::filesystem::exists(openedPath()));
}

TEST_F(ClickTest, CommandThatRunsTheToolPostsANewNotification) {
    // Were the click's id left in the command's environment, the inner run would be taken for
    // another click of it and log that it found none.
    std::string command = "'" + notifierPath() + "' -message done -group after";
    std::int64_t id = post({"-message", "chain", "-execute", command});
    RunResult clicked = click(id);
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 0) << describe(clicked);
    std::vector<std::string> logged = texts(toolEntries(clicked));
    ASSERT_EQ(logged.size(), 9u) << clicked.standardError;
    // The inner run prints nothing on either stream. A message about a missing notification would
    // show up in this entry.
    EXPECT_EQ(logged[8], "command output:\n");

    nlohmann::ordered_json remaining = sandbox.listCentre();
    ASSERT_EQ(remaining.size(), 1u) << remaining.dump(2);
    // The new notification gets an id of its own, although the clicked one had left the centre.
    EXPECT_NE(remaining[0]["id"], id);
    EXPECT_EQ(remaining[0]["message"], "done");
    // The group is the only entry in userInfo, so nothing of the clicked notification, such as its
    // command, has passed to the new one.
    EXPECT_EQ(remaining[0]["userInfo"], nlohmann::ordered_json({{"groupID", "after"}}));
}

TEST_F(ClickTest, CommandInheritsNeitherTheClickVariableNorOtherDescriptors) {
    // The form with a single minus prints unset when the variable does not exist and nothing when
    // it is merely empty, so the test tells a removed variable from an emptied one. In /proc/self,
    // self is the ls process, which lists what it inherited from the shell.
    std::string command = "printf 'variable:%s\\n' \"${WRENLY_ACTIVATED_NOTIFICATION-unset}\"; ls /proc/self/fd";
    RunResult clicked = click(post({"-message", "inheritance", "-execute", command}));
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    std::vector<std::string> logged = texts(toolEntries(clicked));
    ASSERT_EQ(logged.size(), 9u) << clicked.standardError;
    // Descriptors 0 to 2, and the one that ls opens to read the directory.
    EXPECT_EQ(logged[8], "command output:\nvariable:unset\n0\n1\n2\n3\n");
}

TEST_F(ClickTest, CommandReadsTheStandardInputOfTheClick) {
    std::int64_t id = post({"-message", "input", "-execute", "cat"});
    // Started through run and not through the click helper, because this test needs a standard
    // input of its own. The text has to pass from wrenly-centre to the tool and on to cat, whose
    // output is then logged.
    RunResult clicked = run({centrePath(), {"click", std::to_string(id)}, std::nullopt}, sandbox.environment(),
                            StandardInput::bytes("typed at the click\n"));
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 0) << describe(clicked);
    std::vector<std::string> logged = texts(toolEntries(clicked));
    ASSERT_EQ(logged.size(), 9u) << clicked.standardError;
    EXPECT_EQ(logged[8], "command output:\ntyped at the click\n");
}

TEST_F(ClickTest, ClickOnAnUnknownIdStartsNothing) {
    // Were the tool started, this one would leave a marker.
    std::filesystem::path script = sandbox.directory() / "fake-notifier";
    // Writes the same marker as the desktop entry would, so an unwanted start shows whether it
    // came from the tool or from the application.
    writeFile(script, "#!/bin/sh\ntouch '" + markerPath().string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Tells wrenly-centre which program to start for a click. The post below still goes through
    // the real tool, as it has to find its notification in the centre.
    sandbox.environment().set("WRENLY_NOTIFIER", script.string());
    std::int64_t existing = post({"-message", "existing", "-activate", kMarkerDesktopEntryId});

    // The last value is a valid id with a letter after it, such as 7x for 7: the whole text has to
    // be the number, not just its beginning.
    for (const std::string& id : {std::to_string(existing + 1), std::string("0"), std::string("-1"), std::string("abc"),
                                  std::to_string(existing) + "x"}) {
        SCOPED_TRACE(id);
        RunResult clicked = sandbox.centre({"click", id});
        ASSERT_TRUE(clicked.exited) << describe(clicked);
        EXPECT_EQ(clicked.status, 2);
        // The id is repeated as it was typed, even where it is no number.
        EXPECT_EQ(clicked.standardError, "wrenly-centre: no delivered notification with id " + id + "\n");
        EXPECT_EQ(clicked.standardOutput, "");
    }
    // No waiting is needed here, since a click returns after the tool it started has ended; the
    // check at the end of this test relies on the same.
    EXPECT_FALSE(std::filesystem::exists(markerPath()));
    EXPECT_EQ(sandbox.listCentre().size(), 1u);

    // The same fake tool is started for a notification that exists: it is the one that was asked for.
    RunResult clicked = click(existing);
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    // The script leaves the notification alone and ends with 0, and the click passes that status
    // on.
    EXPECT_EQ(clicked.status, 0);
    EXPECT_TRUE(std::filesystem::exists(markerPath()));
}

TEST_F(ClickTest, LaunchForANotificationThatIsNotThereDoesNothing) {
    std::filesystem::path ran = sandbox.directory() / "command-ran";
    // An id that was valid once and is used up by the click below, while the command leaves a file
    // by which a second run could be seen.
    std::int64_t clickedBefore = post({"-message", "clicked before", "-execute", "touch '" + ran.string() + "'"});
    ASSERT_EQ(click(clickedBefore).status, 0);
    // Removal returns false when there was no file, so this line checks the first run and also
    // clears its trace for the check at the end.
    ASSERT_TRUE(std::filesystem::remove(ran)) << "the first click ran the command";
    std::int64_t other = post({"-message", "another notification stays"});
    // Taken once before the rows: none of them may change the centre, so the same copy serves for
    // all.
    nlohmann::ordered_json centre = sandbox.listCentre();

    struct Case {
        const char* name;
        std::string value;
        std::vector<std::string> arguments;  // what a launch as a shell launch would deliver
    };
    // The rows with a -message would deliver it if the variable were ignored, and the empty value
    // shows that being set is enough to make the run a click.
    const std::vector<Case> cases = {
        {"a notification clicked before", std::to_string(clickedBefore), {}},
        {"an id never given", std::to_string(other + 1000), {"-message", "not a shell launch"}},
        {"not a number", "not-a-number", {}},
        {"an empty value", "", {"-message", "not a shell launch either"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each row, so the variable reaches the tool started here and not the listing
        // below.
        Environment environment = sandbox.environment();
        environment.set("WRENLY_ACTIVATED_NOTIFICATION", c.value);
        // The pipe is never closed: a run that read it would wait until the guard kills it.
        RunResult launched =
            Process::start({notifierPath(), c.arguments, std::nullopt}, environment, StandardInput::openPipe())
                .finish();
        ASSERT_TRUE(launched.exited) << describe(launched);
        // The tool itself reports a missing notification with 1, where wrenly-centre uses 2.
        EXPECT_EQ(launched.status, 1) << describe(launched);
        EXPECT_EQ(launched.standardOutput, "");
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(launched.standardError);
        ASSERT_TRUE(entries.has_value()) << launched.standardError;
        ASSERT_EQ(entries->size(), 1u) << launched.standardError;
        // The value stands between single spaces, so an empty one is searched for as "id" with two
        // spaces after it.
        EXPECT_NE(entries->front().text.find("id " + c.value + " "), std::string::npos) << entries->front().text;
        EXPECT_EQ(sandbox.listCentre(), centre) << "nothing delivered, nothing removed";
    }
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the command of a notification that is gone ran again";
}

TEST_F(ClickTest, ConcurrentClicksActOnceOnTheNotification) {
    // Three clicks at once on one notification, as a double click and a script may give. Which
    // run takes it, and how far the others get before they find it gone, differs from round to
    // round: several rounds meet more of those orders.
    constexpr int kRounds = 10;
    constexpr int kClicks = 3;
    std::filesystem::path ran = sandbox.directory() / "command-ran";
    std::string expectedRuns;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string name = std::to_string(round);
        std::int64_t id =
            post({"-message", "round " + name, "-execute", "echo " + name + " >> '" + ran.string() + "'"});
        expectedRuns += name + "\n";

        // All clicks are started before the first is waited for. Waiting inside the starting loop
        // would run them one after another, and they would never compete.
        std::vector<Process> clicks;
        clicks.reserve(kClicks);
        for (int index = 0; index < kClicks; ++index) {
            clicks.push_back(Process::start({centrePath(), {"click", std::to_string(id)}, std::nullopt},
                                            sandbox.environment(), StandardInput::nullDevice()));
        }
        int acted = 0;
        for (Process& process : clicks) {
            RunResult clicked = process.finish();
            ASSERT_TRUE(clicked.exited) << describe(clicked);
            // In this test status 0 can come only from the click that found the notification and
            // ran its command, so counting zeros counts the clicks that acted.
            if (clicked.status == 0) {
                ++acted;
                continue;
            }
            // Found gone by wrenly-centre (2) or by the tool (1): one line naming the id, no report.
            EXPECT_TRUE(clicked.status == 1 || clicked.status == 2) << describe(clicked);
            // A losing click that had got as far as the report would write eight entries and fail
            // this count.
            EXPECT_EQ(std::count(clicked.standardError.begin(), clicked.standardError.end(), '\n'), 1)
                << clicked.standardError;
            EXPECT_NE(clicked.standardError.find(std::to_string(id)), std::string::npos) << clicked.standardError;
        }
        EXPECT_EQ(acted, 1) << "exactly one click acts";
        EXPECT_EQ(sandbox.listCentre().size(), 0u) << "the clicks delivered nothing in its place";
    }
    // The commands append, so a command that ran twice would leave its number twice, and one that
    // did not run would leave a gap: the file has to read 1 to 10, one number a line.
    EXPECT_EQ(readFile(ran), expectedRuns) << "each round's command ran once";
}

TEST_F(ClickTest, CommandOutputIsLoggedUpToOneMebibyteAndTheRestCounted) {
    constexpr size_t kMebibyte = 1024 * 1024;
    // `count` times the letter a; dash's printf takes octal escapes.
    auto letters = [](size_t count) { return "head -c " + std::to_string(count) + " /dev/zero | tr '\\0' a"; };
    // Takes both numbers, because the kept part can be shorter than the limit when a character
    // would be cut in two.
    auto omitted = [](size_t bytes, size_t kept) {
        return "Left out " + std::to_string(bytes) + " more bytes of the command output after its first " +
               std::to_string(kept) + " bytes.";
    };
    struct Case {
        const char* name;
        std::string command;
        std::string kept;  // the text after "command output:\n"
        std::optional<std::string> omission;
    };
    // The cut falls on a whole character. With one byte left, a two-byte character does not fit,
    // so it is left out together with the 7 bytes of " and on": 9 in all, after 1048575 kept. With
    // two bytes left, a four-byte character goes as well, 4 + 1 = 5. A character that ends exactly
    // at the limit stays. Where the kept bytes are no UTF-8, nothing is trimmed: 3000000 - 1048576
    // = 1951424 are counted as left out.
    const std::vector<Case> cases = {
        {"exactly the limit", letters(kMebibyte), std::string(kMebibyte, 'a'), std::nullopt},
        {"one byte more", letters(kMebibyte + 1), std::string(kMebibyte, 'a'), omitted(1, kMebibyte)},
        {"a two-byte character across the limit", letters(kMebibyte - 1) + "; printf '\\303\\251 and on'",
         std::string(kMebibyte - 1, 'a'), omitted(2 + 7, kMebibyte - 1)},
        {"a four-byte character across the limit", letters(kMebibyte - 2) + "; printf '\\360\\237\\224\\224z'",
         std::string(kMebibyte - 2, 'a'), omitted(4 + 1, kMebibyte - 2)},
        {"a character that ends at the limit", letters(kMebibyte - 2) + "; printf '\\303\\251z'",
         std::string(kMebibyte - 2, 'a') + "\u00e9", omitted(1, kMebibyte)},
        {"output that is not UTF-8", "head -c 3000000 /dev/zero | tr '\\0' '\\377'", "(null)",
         omitted(3000000 - kMebibyte, kMebibyte)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult clicked = click(post({"-message", c.name, "-execute", c.command}));
        ASSERT_TRUE(clicked.exited) << describe(clicked);
        EXPECT_EQ(clicked.status, 0) << c.command;
        std::vector<std::string> logged = texts(toolEntries(clicked));
        // The count of omitted bytes is an entry of its own after the output, and at exactly the
        // limit it does not appear.
        ASSERT_EQ(logged.size(), c.omission ? 10u : 9u) << "entries: " << logged.size();
        // On failure this prints a length and not two texts of a mebibyte each.
        EXPECT_TRUE(logged[8] == "command output:\n" + c.kept)
            << "the kept output differs; it is " << logged[8].size() << " bytes long";
        if (c.omission) {
            EXPECT_EQ(logged[9], *c.omission);
        }
    }
}

TEST_F(ClickTest, CommandOutputCostsOnlyTheMemoryOfWhatIsKept) {
    // 64 MiB of output: a run that kept it would need at least that much memory, one that reads
    // it through a buffer a few MiB for the process and the kept mebibyte.
    constexpr long kOutputBytes = 64L * 1024 * 1024;
    std::int64_t id =
        post({"-message", "flood", "-execute", "head -c " + std::to_string(kOutputBytes) + " /dev/zero | tr '\\0' a"});
    Environment environment = sandbox.environment();
    // The variable is how a started tool learns which notification was clicked. Setting it here
    // runs the tool itself, without wrenly-centre in between.
    environment.set("WRENLY_ACTIVATED_NOTIFICATION", std::to_string(id));
    RunResult clicked =
        Process::start({notifierPath(), {}, std::nullopt}, environment, StandardInput::nullDevice()).finish();
    // The description may carry the logged mebibyte, so it is cut to its first 2000 characters.
    ASSERT_TRUE(clicked.exited) << describe(clicked).substr(0, 2000);
    EXPECT_EQ(clicked.status, 0);
    std::vector<std::string> logged = texts(toolEntries(clicked));
    ASSERT_EQ(logged.size(), 10u);
    // 67108864 - 1048576 = 66060288 bytes. The exact number shows that the output was read to its
    // end and not cut off at the limit.
    EXPECT_EQ(logged[9], "Left out " + std::to_string(kOutputBytes - 1024 * 1024) +
                             " more bytes of the command output after its first 1048576 bytes.");
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory back on purpose: the bound is then the whole output,
    // which a run that kept all of it would still fail.
    constexpr long kPeakBoundKiB = kOutputBytes / 1024;
#else
    // Half of the output, 65536 / 2 = 32768 KiB: well above what the process and the kept part
    // need, and still too low for a run that holds all of it.
    constexpr long kPeakBoundKiB = kOutputBytes / 1024 / 2;
#endif
    EXPECT_LT(clicked.peakResidentKiB, kPeakBoundKiB) << "KiB at the peak";
}

// The token that the notification server sent for the click lets the window of what the click
// starts take the focus. A compositor honours it once: it goes to the first thing that the click
// starts, in the order of the actions (the application, the command, the URL's handler), and
// each of them finds it in both variables.
TEST_F(ClickTest, TheClicksActivationTokenGoesToTheFirstThingItStarts) {
    // A Wayland token is given in both variables with the same value. The row with an X11 id sets
    // just one of them, to see that the tool fills in the other.
    const std::vector<std::pair<std::string, std::string>> waylandToken = {{"XDG_ACTIVATION_TOKEN", "wayland-token"},
                                                                           {"DESKTOP_STARTUP_ID", "wayland-token"}};
    const std::vector<std::string> activate = {"-activate", "org.example.TokenReader"};
    // The brackets make an empty value visible. The percent signs are single here, because this
    // text goes straight to the shell and not through an Exec line.
    const std::vector<std::string> execute = {"-execute",
                                              R"(printf "[%s][%s]" "$XDG_ACTIVATION_TOKEN" "$DESKTOP_STARTUP_ID")"};
    const std::vector<std::string> open = {"-open", "wrenlytoken://x"};
    // Stands for something that was started and found both variables empty or unset. Something
    // that must not be started at all is std::nullopt in the rows.
    const std::string none = "[][]";
    const std::string token = "[wayland-token][wayland-token]";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables;
        std::vector<std::vector<std::string>> actions;
        // What each found in XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID; none: not started.
        std::optional<std::string> application;
        std::optional<std::string> command;
        std::optional<std::string> handler;
    };
    // The token moves down the order of the actions to the first that starts something. Whatever
    // comes later must see [][], as a token used twice would not be honoured. An application that
    // is not installed does not use it up, so the command after it receives it.
    const std::vector<Case> cases = {
        {"a Wayland token, to the application", waylandToken, {activate, execute, open}, token, none, none},
        {"only a startup id, handed on as both",
         {{"DESKTOP_STARTUP_ID", "x11-id"}},
         {activate, execute, open},
         "[x11-id][x11-id]",
         none,
         none},
        {"no token", {}, {activate, execute, open}, none, none, none},
        {"to the command, the first that the click starts", waylandToken, {execute, open}, std::nullopt, token, none},
        {"past an application that is not installed, which starts nothing",
         waylandToken,
         {{"-activate", "org.example.Missing"}, execute, open},
         std::nullopt,
         token,
         none},
        {"to the URL's handler alone", waylandToken, {open}, std::nullopt, std::nullopt, token},
    };
    std::filesystem::path applications = sandbox.directory() / "xdg/data/applications";
    // The same printf as in the command, with its percent signs doubled for the Exec line.
    const std::string report = R"(printf "[%%s][%%s]\n" "$XDG_ACTIVATION_TOKEN" "$DESKTOP_STARTUP_ID")";
    std::filesystem::path application = sandbox.directory() / "application-tokens";
    std::filesystem::path handler = sandbox.directory() / "handler-tokens";
    // The two entries differ in name and in the file they write, so the test can tell which of
    // them saw the token.
    for (const auto& [entry, file] :
         {std::pair{"org.example.TokenReader", application}, std::pair{"wrenlytoken-handler", handler}}) {
        writeFile(applications / (std::string(entry) + ".desktop"),
                  "[Desktop Entry]\nType=Application\nName=Token reader\nMimeType=x-scheme-handler/wrenlytoken;\n"
                  "Exec=/bin/sh -c '" +
                      report + " > " + file.string() + ".part && mv " + file.string() + ".part " + file.string() +
                      "' sh %u\n");
    }
    // Both entries declare the scheme, so this default decides which of them opens the URL. It
    // replaces the list from SetUp, whose scheme is not used in this test.
    writeFile(sandbox.directory() / "xdg/config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/wrenlytoken=wrenlytoken-handler.desktop\n");

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Files from an earlier row would satisfy waitForFile at once and pass off old values as
        // new ones.
        std::filesystem::remove(application);
        std::filesystem::remove(handler);
        std::vector<std::string> arguments = {"-message", row.name};
        for (const std::vector<std::string>& action : row.actions) {
            arguments.insert(arguments.end(), action.begin(), action.end());
        }
        std::int64_t id = post(arguments);
        // A fresh copy for each row, so that no token is carried over into the row that has none.
        Environment environment = sandbox.environment();
        environment.set("WRENLY_ACTIVATED_NOTIFICATION", std::to_string(id));
        for (const auto& [name, value] : row.variables) environment.set(name, value);

        RunResult clicked = run({notifierPath(), {}, std::nullopt}, environment, StandardInput::nullDevice());
        // The status is not compared, because it differs between the rows: the one with the
        // missing application has a failed action.
        EXPECT_TRUE(clicked.exited) << describe(clicked);
        if (row.command) {
            // The command prints no newline itself; the one at the end of the search text closes
            // the log entry and rules out further output after the brackets.
            EXPECT_NE(clicked.standardError.find("command output:\n" + *row.command + "\n"), std::string::npos)
                << describe(clicked);
        }
        for (const auto& [file, seen] : {std::pair{application, row.application}, std::pair{handler, row.handler}}) {
            // Waiting for something that is not expected to start would use up the whole guard
            // time.
            if (!seen) continue;
            ASSERT_TRUE(waitForFile(file)) << file << " was not started";
            EXPECT_EQ(readFile(file), *seen + "\n") << file;
        }
    }
}

}  // namespace
}  // namespace wrenly::test

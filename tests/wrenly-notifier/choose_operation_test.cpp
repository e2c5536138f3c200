// How a run chooses its operation, seen from outside: what each shell launch prints, stores and ends with.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Lines 1 to 32 of the help banner, with the executable's name and version filled in.
std::string expectedBannerHead() {
    // The name goes in twice, before the version and in the usage line, and adjacent literals join
    // into one string. The quotes must stay as they are: group, ALL, Terminal and the escaped
    // bracket stand in curly quotes, but 'default' in the -sound entry has straight ones. The text
    // ends with an empty line, so whatever follows it in the output starts the closing sentence.
    const std::string name = "wrenly-notifier";
    return name + " (" + projectVersion() +
           ") is a command-line tool to send OS X User Notifications.\n"
           "\n"
           "Usage: " +
           name +
           " -[message|list|remove] [VALUE|ID|ID] [options]\n"
           "\n"
           "   Either of these is required (unless message data is piped to the tool):\n"
           "\n"
           "       -help              Display this help banner.\n"
           "       -message VALUE     The notification message.\n"
           "       -remove ID         Removes a notification with the specified \u2018group\u2019 ID.\n"
           "       -list ID           If the specified \u2018group\u2019 ID exists show when it was delivered,\n"
           "                          or use \u2018ALL\u2019 as ID to see all notifications.\n"
           "                          The output is a tab-separated list.\n"
           "\n"
           "   Optional:\n"
           "\n"
           "       -title VALUE       The notification title. Defaults to \u2018Terminal\u2019.\n"
           "       -subtitle VALUE    The notification subtitle.\n"
           "       -sound NAME        The name of a sound to play when the notification appears. The names are "
           "listed\n"
           "                          in Sound Preferences. Use 'default' for the default notification sound.\n"
           "       -group ID          A string which identifies the group the notifications belong to.\n"
           "                          Old notifications with the same ID will be removed.\n"
           "       -activate ID       The bundle identifier of the application to activate when the user clicks "
           "the notification.\n"
           "       -sender ID         The bundle identifier of the application that should be shown as the "
           "sender, including its icon.\n"
           "       -open URL          The URL of a resource to open when the user clicks the notification.\n"
           "       -execute COMMAND   A shell command to perform when the user clicks the notification.\n"
           "\n"
           "When the user activates a notification, the results are logged to the system logs.\n"
           "Use Console.app to view these logs.\n"
           "\n"
           "Note that in some circumstances the first character of a message has to be escaped in order to be "
           "recognized.\n"
           "An example of this is when using an open bracket, which has to be escaped like so: \u2018\\[\u2019.\n"
           "\n";
}

// The banner: lines 1 to 32 byte for byte, then one closing sentence on a line of its own.
void expectBanner(const std::string& output) {
    const std::string head = expectedBannerHead();
    // This must hold before the next line runs, since substr throws when its start lies beyond the
    // end of the string. A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_TRUE(output.starts_with(head)) << output;
    std::string closing = output.substr(head.size());
    ASSERT_TRUE(closing.ends_with(".\n")) << closing;
    // Drops the final newline and keeps the full stop, so a newline found below can only be one
    // inside the sentence. The string cannot be empty here, because the check above required two
    // characters at its end.
    closing.pop_back();
    EXPECT_EQ(closing.find('\n'), std::string::npos) << "the closing sentence is one line: " << closing;
    // The full stop alone would make a size of 1, so this demands some text in front of it.
    EXPECT_GT(closing.size(), 1u);
    EXPECT_EQ(closing.find(". "), std::string::npos) << "one sentence: " << closing;
    EXPECT_EQ(closing.find("://"), std::string::npos) << "no outside web address: " << closing;
}

// Shared by the test where ignored input leads to the banner and the one where -list and -remove
// carry on, so both expect the same wording.
const std::string kInputNotUtf8Entry = "Standard input was not UTF-8 text and was ignored.";

// Built at run time because the text names the user who runs the tests.
std::string missingCentreEntry() {
    return "[!] Unable to post a notification for the current user (" + currentUserName() +
           "), as it has no running NotificationCenter instance.";
}

// Standard error holds exactly two log entries of this process: why the centre cannot be used,
// holding every one of `reasonParts`, then the entry for a missing centre.
void expectReasonThenMissingCentre(const RunResult& result, const std::vector<std::string>& reasonParts) {
    std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
    ASSERT_TRUE(entries.has_value()) << "not log entries: " << result.standardError;
    // The exact count makes front() and back() two different entries. With a single entry both
    // would be the same one, and with three the middle one would go unchecked for its text.
    ASSERT_EQ(entries->size(), 2u) << result.standardError;
    for (const LogEntry& entry : *entries) {
        EXPECT_EQ(entry.program, "wrenly-notifier");
        // Ties the entry to the process that was launched, not merely to the program's name.
        EXPECT_EQ(entry.pid, result.pid);
    }
    for (const std::string& part : reasonParts) {
        // Looks for parts instead of comparing the whole text, so the wording around the path and
        // the problem stays free. The second entry is compared in full below.
        EXPECT_NE(entries->front().text.find(part), std::string::npos) << entries->front().text;
    }
    EXPECT_EQ(entries->back().text, missingCentreEntry());
}

class ChooseOperationTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so tests do not share this member.
    // Within one test the loops do share it: what one case stores is still there for the next
    // unless the case removes it.
    Sandbox sandbox;
};

TEST_F(ChooseOperationTest, BannerNamesTheExecutableTwiceAndTheVersionOnce) {
    RunResult result = sandbox.notifier({"-help"});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    expectBanner(result.standardOutput);

    std::string_view output = result.standardOutput;
    auto count = [&](std::string_view needle) {
        size_t found = 0;
        // Restarts one character after each hit, so overlapping occurrences would count too. The
        // view points into result.standardOutput, which outlives it.
        for (size_t at = output.find(needle); at != std::string_view::npos; at = output.find(needle, at + 1)) ++found;
        return found;
    };
    // The head that expectBanner compares holds the version already, but the closing sentence is
    // free text there. A count of one shows that the closing sentence does not repeat it.
    EXPECT_EQ(count(projectVersion()), 1u);
}

TEST_F(ChooseOperationTest, HelpWinsWhereverItStands) {
    // Let the centre be missing: the help test comes before the centre test.
    writeFile(sandbox.directory() / "not-a-directory", "");
    // A copy, so that the change below leaves the sandbox's own environment usable for the other
    // cases.
    Environment withoutCentre = sandbox.environment();
    withoutCentre.set("WRENLY_CENTRE_DIR", sandbox.directory() / "not-a-directory");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // Filled in one case, which passes an empty argument list and puts -help in argument zero:
        // the option counts even in the place of the program's path.
        std::optional<std::string> argumentZero;
        // Points either at the sandbox's environment or at the local copy above; both outlive the
        // loop.
        const Environment* environment;
    };
    const std::vector<Case> cases = {
        {"alone", {"-help"}, std::nullopt, &sandbox.environment()},
        {"as the value of -message", {"-message", "-help"}, std::nullopt, &sandbox.environment()},
        {"among other options", {"-title", "T", "-help", "-message", "m"}, std::nullopt, &sandbox.environment()},
        {"last, after -list", {"-list", "ALL", "-help"}, std::nullopt, &sandbox.environment()},
        {"as the program's path", {}, "-help", &sandbox.environment()},
        {"with the centre missing", {"-help"}, std::nullopt, &withoutCentre},
        {"with the centre missing and a message", {"-message", "m", "-help"}, std::nullopt, &withoutCentre},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls run directly because a case may set argument zero and its own environment, which
        // the calls to sandbox.notifier in these tests do not pass.
        RunResult result =
            run({notifierPath(), c.arguments, c.argumentZero}, *c.environment, StandardInput::terminal());
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standardError, "");
        expectBanner(result.standardOutput);
    }
    // One case gives the message "m" with a usable centre, so an empty centre here means that
    // -help suppressed a real delivery and not just that there was nothing to deliver.
    EXPECT_EQ(sandbox.listCentre().size(), 0u) << "help delivers nothing";
}

TEST_F(ChooseOperationTest, NothingToDoPrintsTheBannerAndFails) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        StandardInput input;
    };
    // A terminal stands on standard input in all of these, so no message can come from there. The
    // help option is matched exactly, with one hyphen and in lower case, and a -message with
    // nothing after it counts as no message.
    const std::vector<Case> cases = {
        {"no arguments, a terminal", {}, StandardInput::terminal()},
        {"--help is no help", {"--help"}, StandardInput::terminal()},
        {"-h is no help", {"-h"}, StandardInput::terminal()},
        {"-HELP is no help", {"-HELP"}, StandardInput::terminal()},
        {"only options that deliver nothing",
         {"-title", "T", "-group", "G", "-sound", "default"},
         StandardInput::terminal()},
        {"only -sender", {"-sender", "com.example.app"}, StandardInput::terminal()},
        {"-message at the end without a value", {"-message"}, StandardInput::terminal()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult result = sandbox.notifier(c.arguments, c.input);
        ASSERT_TRUE(result.exited) << describe(result);
        // The banner goes to standard output just as for -help; the status is what tells the two
        // apart, 1 here and 0 there.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardError, "");
        expectBanner(result.standardOutput);
    }
    EXPECT_EQ(sandbox.listCentre().size(), 0u);
}

TEST_F(ChooseOperationTest, InputThatIsNotUtf8IsIgnoredWithAReasonBeforeTheBanner) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In the first case 0xE9 announces a longer character but a newline follows it. In the second,
    // two bytes of a three-byte character arrive and then the input ends. In the third, 0xFF
    // cannot occur in UTF-8 at all, and the valid line before it is not kept: one bad byte
    // discards the whole input.
    const std::vector<Case> cases = {
        {"a byte of another encoding", "caf\xe9\n"},
        {"a character cut short", "\xe2\x82"},
        {"a valid line, then a stray byte", "fine\n\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A title alone delivers nothing, so standard input is the one possible source of a
        // message. Once it is ignored the run has nothing to do, hence the banner and status 1
        // below.
        RunResult result = sandbox.notifier({"-title", "T"}, StandardInput::bytes(c.bytes));
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, 1);
        expectBanner(result.standardOutput);
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
        ASSERT_TRUE(entries.has_value()) << result.standardError;
        ASSERT_EQ(entries->size(), 1u) << result.standardError;
        EXPECT_EQ(entries->front().text, kInputNotUtf8Entry);
    }
    EXPECT_EQ(sandbox.listCentre().size(), 0u);
}

TEST_F(ChooseOperationTest, MissingCentreLogsWhyAndFailsForEveryShellLaunch) {
    // The content is read back at the end of the test to show that no launch truncated or replaced
    // the file.
    writeFile(sandbox.directory() / "regular-file", "keep me");
    std::filesystem::create_directories(sandbox.directory() / "shared");
    // The mode is set in a separate call because the umask can take bits away from a newly created
    // directory, and the case depends on the write bits being there.
    chmod((sandbox.directory() / "shared").c_str(), 0777);
    std::filesystem::create_directories(sandbox.directory() / "group-writable");
    // Mode 0770 gives no access outside the group, yet the expected reason is the same as for
    // 0777: write access for the group is enough to refuse the directory.
    chmod((sandbox.directory() / "group-writable").c_str(), 0770);

    struct Place {
        const char* name;
        std::filesystem::path centre;
        std::string problem;  // what the reason says besides the directory's path
        // Extra variables for the launch. Empty for the places whose directory itself is the
        // problem; the check below uses that to decide whether the reason must name the directory
        // or the variable.
        std::map<std::string, std::string> setting = {};
    };
    std::vector<Place> places = {
        {"a regular file", sandbox.directory() / "regular-file", "Not a directory"},
        {"below a regular file", sandbox.directory() / "regular-file/centre", "Not a directory"},
        {"a directory that everyone can write", sandbox.directory() / "shared", "is writable by others"},
        {"a directory that the group can write", sandbox.directory() / "group-writable", "is writable by others"},
        // The sandbox has no session bus.
        {"a required desktop that is missing",
         sandbox.centreDirectory(),
         "no session bus",
         {{"WRENLY_PRESENTER", "freedesktop"}}},
    };
    if (geteuid() == 0) {
        // Only root can give a directory away.
        std::filesystem::create_directories(sandbox.directory() / "foreign");
        // Mode 0700 rules out the complaint about write access, so that ownership is the only
        // thing wrong with this directory.
        chmod((sandbox.directory() / "foreign").c_str(), 0700);
        // If the change of owner fails even for root, the place is left out and the test goes on
        // with the others.
        if (chown((sandbox.directory() / "foreign").c_str(), 65534, 65534) == 0) {
            places.push_back(
                {"a directory of another user", sandbox.directory() / "foreign", "belongs to another user"});
        }
    }
    // One launch for each way to go: nothing to do, deliver, list, remove, and remove then
    // deliver. Without a centre they must all end alike, even the first, which would print the
    // banner if the centre were usable.
    const std::vector<std::pair<const char*, std::vector<std::string>>> launches = {
        {"no arguments", {}},
        {"a message", {"-message", "hello"}},
        {"-list", {"-list", "ALL"}},
        {"-remove", {"-remove", "ALL"}},
        {"-remove and -message with -sender", {"-remove", "G", "-message", "m", "-sender", "com.example.app"}},
    };
    for (const Place& place : places) {
        // Copied afresh for each place, so a setting such as WRENLY_PRESENTER does not carry over
        // to the next one.
        Environment environment = sandbox.environment();
        environment.set("WRENLY_CENTRE_DIR", place.centre);
        for (const auto& [name, value] : place.setting) environment.set(name, value);
        for (const auto& [launch, arguments] : launches) {
            SCOPED_TRACE(std::string(place.name) + ", " + launch);
            RunResult result = run({notifierPath(), arguments, std::nullopt}, environment, StandardInput::terminal());
            ASSERT_TRUE(result.exited) << describe(result);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.standardOutput, "") << "no banner, no listing, no notice";
            // With a bad directory the reason has to name its path. In the desktop case the
            // directory is the sandbox's own, and the reason has to name the variable that
            // demanded the desktop.
            if (place.setting.empty()) {
                expectReasonThenMissingCentre(result, {place.centre.string(), place.problem});
            } else {
                expectReasonThenMissingCentre(result, {"WRENLY_PRESENTER", place.problem});
            }
        }
        SCOPED_TRACE(place.name);
        // Checked once for each place, after its five launches. For a path below a regular file,
        // exists() reports false and does not throw, so that place needs no special treatment.
        EXPECT_FALSE(std::filesystem::exists(place.centre / "centre.db")) << "the test opens no store";
    }
    EXPECT_EQ(readFile(sandbox.directory() / "regular-file"), "keep me");
}

TEST_F(ChooseOperationTest, LogEntryHasTheDocumentedForm) {
    writeFile(sandbox.directory() / "regular-file", "");
    // Changes the sandbox's own environment in place, as sandbox.notifier is used below. That is
    // harmless to other tests, which have their own sandbox.
    sandbox.environment().set("WRENLY_CENTRE_DIR", sandbox.directory() / "regular-file");
    RunResult result = sandbox.notifier({});
    ASSERT_TRUE(result.exited) << describe(result);
    // The entry after the reason. One line: local date and time with milliseconds, the
    // program's name and pid, the text.
    size_t reasonEnd = result.standardError.find('\n');
    // Without this check a missing newline would go unnoticed: npos + 1 wraps round to 0, and the
    // whole output would be taken as the second entry.
    ASSERT_NE(reasonEnd, std::string::npos) << result.standardError;
    std::string entry = result.standardError.substr(reasonEnd + 1);
    std::string prefix = "wrenly-notifier[" + std::to_string(result.pid) + "] ";
    // The 24 is a stamp of 23 characters plus the space after it, and the final 1 is the newline.
    // As an ASSERT it also guards the indexing below, which needs all 23 characters to be there.
    ASSERT_EQ(entry.size(), 24 + prefix.size() + missingCentreEntry().size() + 1) << result.standardError;
    std::string stamp = entry.substr(0, 23);
    // The stamp has the shape YYYY-MM-DD hh:mm:ss.mmm. Its hyphens are at 4 and 7, the space at
    // 10, the colons at 13 and 16 and the point at 19. These 6 separators and the 17 digits
    // checked below cover all 23 positions.
    for (size_t index : {4u, 7u}) EXPECT_EQ(stamp[index], '-') << stamp;
    EXPECT_EQ(stamp[10], ' ') << stamp;
    for (size_t index : {13u, 16u}) EXPECT_EQ(stamp[index], ':') << stamp;
    EXPECT_EQ(stamp[19], '.') << stamp;
    for (size_t index : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u, 20u, 21u, 22u}) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // can hold for bytes outside ASCII.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[index]))) << stamp;
    }
    EXPECT_EQ(entry.substr(23), " " + prefix + missingCentreEntry() + "\n");
}

TEST_F(ChooseOperationTest, ListPrevailsOverEverythingElse) {
    // Gives the run below something to list, and something that -remove G or a second delivery to
    // group G would visibly change.
    ASSERT_EQ(sandbox.notifier({"-message", "first", "-group", "G"}).status, 0);
    RunResult result = sandbox.notifier(
        {"-list", "G", "-message", "second", "-remove", "G", "-sender", "com.example.app", "-group", "G"});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    // The expected text stops at the tab before the delivery time, which differs from run to run.
    // Wrenly is the title of a delivery without -title, and (null) stands for the subtitle that
    // was not given.
    EXPECT_TRUE(
        result.standardOutput.starts_with("GroupID\tTitle\tSubtitle\tMessage\tDelivered At\nG\tWrenly\t(null)\t"
                                          "first\t"))
        << result.standardOutput;
    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 1u) << "nothing removed or delivered";
    // The count alone would not do: removing "first" and delivering "second" would also leave one
    // notification.
    EXPECT_EQ(stored[0]["message"], "first");
}

// -timeout, -urgency, -icon, -actions and -wait shape a delivery: a run that lists, or removes
// without a message, delivers nothing and takes no notice of them; and whether the centre can be
// used is decided before any of them is read.
TEST_F(ChooseOperationTest, OptionsOfADeliveryAreCheckedOnlyWhereADeliveryUsesThem) {
    std::filesystem::create_directories(sandbox.directory() / "shared");
    chmod((sandbox.directory() / "shared").c_str(), 0777);
    const std::filesystem::path fifo = sandbox.directory() / "icon-fifo";
    // Opening a FIFO to read normally blocks until a writer appears, and this one has none. A run
    // that tried to load the icon would therefore hang instead of passing by luck.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> invalid = {"-timeout",    "1.5",      "-urgency", "high",  "-icon",
                                              fifo.string(), "-actions", "A,,B",     "-wait", "soon"};
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // followed by every invalid value
        bool usableCentre;
        std::string output;  // how standard output begins
        // Counted in the sandbox's own centre, where "kept" is stored before the run. It stays at
        // 1 unless the run removes group G, including when the run was pointed at the unusable
        // directory.
        size_t leftInCentre;
    };
    const std::vector<Case> cases = {
        {"-list wins", {"-list", "ALL"}, true, "GroupID\tTitle\tSubtitle\tMessage\tDelivered At\nG\t", 1},
        {"-list wins over a message too", {"-list", "G", "-message", "m"}, true, "GroupID\t", 1},
        {"-remove without a message removes", {"-remove", "G"}, true, "* Removing previously sent notification", 0},
        {"an unusable centre, for a delivery", {"-message", "m"}, false, "", 1},
        {"an unusable centre, for -list", {"-list", "ALL"}, false, "", 1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Delivered under the sandbox's normal environment, so "kept" is in place even for the
        // cases that then run with an unusable centre.
        ASSERT_EQ(sandbox.notifier({"-message", "kept", "-group", "G"}).status, 0);
        std::vector<std::string> arguments = testCase.arguments;
        // The case's own arguments come first and all five invalid pairs follow, so none of the
        // invalid values can be mistaken for the value of -list, -remove or -message.
        arguments.insert(arguments.end(), invalid.begin(), invalid.end());
        Environment environment = sandbox.environment();
        if (!testCase.usableCentre) environment.set("WRENLY_CENTRE_DIR", sandbox.directory() / "shared");
        RunResult result = run({notifierPath(), arguments, std::nullopt}, environment, StandardInput::terminal());
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_TRUE(result.standardOutput.starts_with(testCase.output)) << result.standardOutput;
        if (testCase.usableCentre) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.standardError, "");
        } else {
            EXPECT_EQ(result.status, 1);
            // Exactly two entries are allowed, both about the centre, so a complaint about one of
            // the invalid values would fail here.
            expectReasonThenMissingCentre(result, {"is writable by others"});
        }
        EXPECT_EQ(sandbox.listCentre().size(), testCase.leftInCentre);
        // Empties the centre for the next round, which counts from a single "kept".
        ASSERT_EQ(sandbox.notifier({"-remove", "ALL"}).status, 0);
    }
}

TEST_F(ChooseOperationTest, ListAndRemoveEndWithZeroWhetherOrNotAnythingMatched) {
    // The centre is empty throughout, so ALL matches as little as an unknown group does. An empty
    // listing prints nothing, not even the header line.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-list", "ALL"}, {"-list", "nothing"}, {"-remove", "ALL"}, {"-remove", "nothing"}}) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        RunResult result = sandbox.notifier(arguments);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "");
    }
    EXPECT_EQ(sandbox.listCentre().size(), 0u);
}

TEST_F(ChooseOperationTest, RemoveWithoutMessageRemovesAndDeliversNothing) {
    ASSERT_EQ(sandbox.notifier({"-message", "old", "-group", "G"}).status, 0);
    // A second group shows that the removal is limited to the named one; with G alone, a run that
    // cleared the whole centre would pass too.
    ASSERT_EQ(sandbox.notifier({"-message", "other", "-group", "H"}).status, 0);
    // A terminal on standard input is never read: reading it would wait for ever.
    RunResult result = sandbox.notifier({"-remove", "G"}, StandardInput::terminal());
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.standardOutput.starts_with("* Removing previously sent notification, which was sent on: "))
        << result.standardOutput;
    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["message"], "other");
}

TEST_F(ChooseOperationTest, RemoveThenDeliverWhenAMessageIsGiven) {
    ASSERT_EQ(sandbox.notifier({"-message", "old", "-group", "G"}).status, 0);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        StandardInput input;
        std::string message;
    };
    // Three sources of a message. The null device counts as one: it is read and gives an empty
    // text, whereas a terminal is not read and leaves -remove without a delivery.
    const std::vector<Case> cases = {
        {"-message", {"-remove", "G", "-message", "new"}, StandardInput::terminal(), "new"},
        {"a word and a newline on a pipe", {"-remove", "G"}, StandardInput::bytes("word\n"), "word\n"},
        {"the null device", {"-remove", "G"}, StandardInput::nullDevice(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts "old" back for each round, since the run below removes it. In the first round it
        // meets the one delivered before the loop in the same group.
        ASSERT_EQ(sandbox.notifier({"-message", "old", "-group", "G"}).status, 0);
        RunResult result = sandbox.notifier(c.arguments, c.input);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standardError, "");
        EXPECT_TRUE(result.standardOutput.starts_with("* Removing previously sent notification, which was sent on: "))
            << result.standardOutput;
        nlohmann::ordered_json stored = sandbox.listCentre();
        ASSERT_EQ(stored.size(), 1u) << stored.dump();
        EXPECT_EQ(stored[0]["message"], c.message);
        EXPECT_EQ(stored[0]["title"], "Wrenly");
        // The ID given to -remove chooses what to remove and is not passed on to the new
        // notification.
        EXPECT_EQ(stored[0]["userInfo"], nlohmann::ordered_json::object()) << "delivered without a group";
        // It has to be ALL: the new notification has no group, so -remove G in the next round
        // would leave it behind and the count there would be 2 instead of 1.
        ASSERT_EQ(sandbox.notifier({"-remove", "ALL"}).status, 0);
    }
}

TEST_F(ChooseOperationTest, MessageFromStandardInput) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each text must arrive byte for byte: no trimming, no unescaping of the leading backslash
    // (the doubled one is C++ spelling for a single byte) and no reading of "-help" as an option.
    // Empty input delivers an empty message; it is not the same as having none.
    const std::vector<Case> cases = {
        {"a final newline stays", "hello\n"},         {"spaces and lines are not trimmed", "  two\nlines  \n\n"},
        {"a leading backslash stays", "\\[bracket]"}, {"text outside ASCII", "caf\xc3\xa9 \xe2\x98\x95"},
        {"an option lookalike is text", "-help"},     {"no bytes at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult result = sandbox.notifier({}, StandardInput::bytes(c.bytes));
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "");
        nlohmann::ordered_json stored = sandbox.listCentre();
        // Guards back(), which is undefined on an empty array.
        ASSERT_FALSE(stored.empty());
        // Deliveries without a group do not replace one another, so they pile up over the loop and
        // the newest is the last in the list.
        EXPECT_EQ(stored.back()["message"], c.bytes);
    }

    RunResult fromNull = sandbox.notifier({}, StandardInput::nullDevice());
    ASSERT_TRUE(fromNull.exited) << describe(fromNull);
    EXPECT_EQ(fromNull.status, 0) << "the null device gives an empty message, which is a message";
    EXPECT_EQ(sandbox.listCentre().back()["message"], "");
}

TEST_F(ChooseOperationTest, GivenMessageLeavesStandardInputUntouched) {
    // The pipe is never closed: a run that read it would wait until the guard kills it.
    Process process = sandbox.startNotifier({"-message", "given"}, StandardInput::openPipe());
    // Puts text in the pipe, so that a run which preferred piped input would have something to
    // deliver in place of "given".
    process.writeInput("piped\n");
    RunResult result = process.finish();
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["message"], "given");
}

TEST_F(ChooseOperationTest, InvalidInputIsNoMessageButListAndRemoveGoOn) {
    ASSERT_EQ(sandbox.notifier({"-message", "kept", "-group", "G"}).status, 0);
    // These bytes cannot begin UTF-8 text. Unlike the run with just a title, this one has an
    // operation left once the input is ignored, so it ends with 0 and prints no banner.
    RunResult listed = sandbox.notifier({"-list", "G"}, StandardInput::bytes("\xff\xfe"));
    ASSERT_TRUE(listed.exited) << describe(listed);
    EXPECT_EQ(listed.status, 0);
    EXPECT_TRUE(listed.standardOutput.starts_with("GroupID\t")) << listed.standardOutput;

    RunResult removed = sandbox.notifier({"-remove", "G"}, StandardInput::bytes("\xff\xfe"));
    ASSERT_TRUE(removed.exited) << describe(removed);
    EXPECT_EQ(removed.status, 0);
    EXPECT_TRUE(removed.standardOutput.starts_with("* Removing")) << removed.standardOutput;
    // Had the rejected input been taken as an empty message, the run would have removed "kept" and
    // then delivered an empty notification, leaving 1.
    EXPECT_EQ(sandbox.listCentre().size(), 0u) << "removal only, no delivery";

    // Each says why the piped text was not taken.
    for (const RunResult* result : {&listed, &removed}) {
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(result->standardError);
        ASSERT_TRUE(entries.has_value()) << result->standardError;
        // One entry and no more: ignoring the input is reported, but the listing or removal that
        // follows adds nothing to standard error.
        ASSERT_EQ(entries->size(), 1u) << result->standardError;
        EXPECT_EQ(entries->front().text, kInputNotUtf8Entry);
    }
}

TEST_F(ChooseOperationTest, ListWaitsForTheEndOfInputBeforeItLists) {
    Process listing = sandbox.startNotifier({"-list", "ALL"}, StandardInput::openPipe());
    listing.writeInput("some text\n");
    // Delivered while the listing still reads its input: a listing made only after the end of
    // the input shows it.
    RunResult delivered = sandbox.notifier({"-message", "meanwhile"});
    ASSERT_EQ(delivered.status, 0) << describe(delivered);
    // Has to be asked before closeInput, while the pipe is still open; afterwards the process is
    // free to end at any moment.
    EXPECT_FALSE(listing.hasEnded()) << "the listing does not end before its input does";
    // Gives the listing its end of input. It must come before finish(), which waits for a process
    // that is itself waiting for this.
    listing.closeInput();
    RunResult result = listing.finish();
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    // The tabs on both sides pin the text to a whole column of the listing.
    EXPECT_NE(result.standardOutput.find("\tmeanwhile\t"), std::string::npos) << result.standardOutput;
    // The one notification is "meanwhile". A delivery of "some text" as well would make it 2.
    EXPECT_EQ(sandbox.listCentre().size(), 1u) << "the piped text is not delivered";
}

TEST_F(ChooseOperationTest, DeliveryEndsWithZeroAndWritesNothingWithoutAGroup) {
    RunResult result = sandbox.notifier({"-message", "hello"});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["message"], "hello");
    EXPECT_EQ(stored[0]["title"], "Wrenly");
    // Without -group nothing is stored here, not even an empty group entry.
    EXPECT_EQ(stored[0]["userInfo"], nlohmann::ordered_json::object());
}

}  // namespace
}  // namespace wrenly::test

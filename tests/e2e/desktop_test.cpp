// The tool and its agent against a real notification server: what dunst shows, what its clicks
// and dismissals do to the centre, and what the presenter setting changes.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "tests/e2e/desktop_stack.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// The bus name by which the tests find the agent: hasOwner and ownerPid ask whether it runs and as
// which process, and activate has the bus start it.
constexpr const char* kAgentName = "org.wrenly.NotificationCentre";
// What the server is shown as the tool's name where its desktop entry is not installed, as in
// the sandbox (with it: the entry's name, TheToolsDesktopEntryNamesIt).
constexpr const char* kProgramName = "wrenly-notifier";

// On dunst, driven through its control interface (dunstctl's).
class DesktopTest : public DunstDesktopTest {
protected:
    // The member hides the free function of the same name, so the call has to be qualified with
    // test::, or it would look up this member instead. Tests that call it once per row give each
    // row a new desktop; tests that call it once must account for what earlier rows left in the
    // centre and on screen.
    static std::unique_ptr<Desktop> startDesktop(DesktopStack::Markup markup = DesktopStack::Markup::full) {
        return test::startDesktop(NotificationServerKind::dunst, markup);
    }
};

// What every freedesktop server must do with our notifications, on each server from Debian that
// the stack runs, seen on screen and in the server's own traffic on the bus. Where xfce4-notifyd
// differs from dunst: a click runs the default action through its "Open" button (a click on the
// rest of the bubble dismisses the notification), and it has no history to ask.
class EveryServerTest : public ::testing::TestWithParam<NotificationServerKind> {
protected:
    // A skip in SetUp keeps the test body from running, so a machine without one of the servers
    // reports that server's tests as skipped, with the missing program as the reason, and still
    // runs the other's.
    void SetUp() override {
        if (std::optional<std::string> missing = DesktopStack::missingProgram(GetParam())) GTEST_SKIP() << *missing;
    }

    // The server comes from the test's parameter, so the same body runs once for each server in
    // the Servers instantiation below.
    static std::unique_ptr<Desktop> startDesktop() { return test::startDesktop(GetParam()); }
};

// hasLogEntry compares whole entries, so this has to match the tool's text to the character, the
// name of the user who runs the tests included.
std::string missingCentreEntry() {
    return "[!] Unable to post a notification for the current user (" + currentUserName() +
           "), as it has no running NotificationCenter instance.";
}

// An entry must equal the text; containing it is not enough. Standard error that does not parse as
// log entries counts as not having it, so stray output there makes the check fail as well.
bool hasLogEntry(const RunResult& result, const std::string& text) {
    std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
    return entries &&
           std::any_of(entries->begin(), entries->end(), [&](const LogEntry& entry) { return entry.text == text; });
}

// Posts; a success when the tool reports the delivery.
::testing::AssertionResult post(Desktop& desktop, const std::vector<std::string>& arguments) {
    // A tool ended by a signal has no exit status to go by, so exited is asked first. On failure
    // the assertion carries the description of the whole run, which ASSERT_TRUE(post(...)) then
    // prints.
    RunResult posted = desktop.sandbox.notifier(arguments);
    if (posted.exited && posted.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(posted);
}

// Dismisses the notification that dunst closes first (as `dunstctl close` does) and gives it back
// as dunst's history keeps it.
std::optional<ServerNotification> dismissOne(DesktopStack& stack) {
    // The history still holds what earlier rows dismissed, so the ids in it are noted before the
    // close, and the entry with an id outside that set is the one just closed. With 1 and 2 in the
    // history beforehand and 1, 2 and 3 after, the answer is 3. The ids must be read before
    // closeLast, or the new one would count as earlier.
    std::set<int> earlier;
    for (const ServerNotification& notification : stack.history()) earlier.insert(notification.id);
    stack.closeLast();
    std::optional<ServerNotification> closed;
    // Asks until the new entry appears, so nothing depends on the history being up to date when
    // closeLast returns. If it does not appear in time, the result stays empty and the caller's
    // ASSERT_TRUE reports it.
    waitUntil([&] {
        for (const ServerNotification& notification : stack.history()) {
            if (!earlier.contains(notification.id)) closed = notification;
        }
        return closed.has_value();
    });
    return closed;
}

// Looks once and does not wait. Where the entry is still to come, callers put this inside
// waitUntil.
bool historyHolds(DesktopStack& stack, const std::string& summary) {
    std::vector<ServerNotification> history = stack.history();
    return std::any_of(history.begin(), history.end(),
                       [&](const ServerNotification& notification) { return notification.summary == summary; });
}

// Keeps the order of the centre's list, oldest first, and any duplicates, so comparing with a
// vector checks the order and the number of notifications too. A notification without a title
// counts as an empty string.
std::vector<std::string> centreTitles(const Sandbox& sandbox) {
    std::vector<std::string> titles;
    for (const auto& notification : sandbox.listCentre()) titles.push_back(notification.value("title", ""));
    return titles;
}

// A middle click on the notification on screen, where dunst's default mouse binding invokes the
// default action and closes the notification.
void middleClick(Desktop& desktop) {
    // The assertions in this function return from it alone and not from the test that called it.
    // The caller therefore wraps the call in ASSERT_NO_FATAL_FAILURE, without which the test would
    // go on to wait for a click that was never made.
    std::optional<std::filesystem::path> xdotool = findProgram("xdotool");
    ASSERT_TRUE(xdotool);
    const Environment& environment = desktop.sandbox.environment();
    // Restricted to visible windows, so the search cannot pick a window of that class that is not
    // on the screen.
    RunResult found = run({xdotool->string(), {"search", "--onlyvisible", "--class", "Dunst"}, std::nullopt},
                          environment, StandardInput::nullDevice());
    ASSERT_TRUE(found.exited && found.status == 0) << describe(found);
    // The search prints one window id per line and the first is taken. Without a line break, find
    // gives npos and substr keeps the whole output.
    std::string window = found.standardOutput.substr(0, found.standardOutput.find('\n'));
    // One xdotool run does both steps in order: it moves the pointer to 30,20 measured from the
    // window's own corner, which puts it on the notification wherever the window stands, and then
    // presses button 2, the middle one.
    RunResult clicked =
        run({xdotool->string(), {"mousemove", "--window", window, "30", "20", "click", "2"}, std::nullopt}, environment,
            StandardInput::nullDevice());
    ASSERT_TRUE(clicked.exited && clicked.status == 0) << describe(clicked);
}

// The summaries of what the server shows by its own account, in order.
std::vector<std::string> shownSummaries(const DesktopStack& stack) {
    // Sorted, so that a comparison does not depend on the order in which the monitor gives the
    // notifications. Duplicates stay in, so one that is on screen twice does not pass for one.
    std::vector<std::string> summaries;
    for (const ServerNotification& notification : stack.monitor().shown()) summaries.push_back(notification.summary);
    std::sort(summaries.begin(), summaries.end());
    return summaries;
}

// The id under which the server showed the latest notification with that title.
std::optional<std::uint32_t> shownAs(const DesktopStack& stack, const std::string& summary) {
    // The loop runs over all recorded calls without stopping at a match, so a later call with the
    // same summary overrides an earlier one. Calls that have no shownAs yet are passed over, and
    // waiting goes on until one has it. The result is empty if that does not happen in time.
    std::optional<std::uint32_t> shown;
    waitUntil([&] {
        for (const NotifyCall& call : stack.monitor().notifyCalls()) {
            if (call.summary == summary && call.shownAs) shown = call.shownAs;
        }
        return shown.has_value();
    });
    return shown;
}

TEST_P(EveryServerTest, PostShowsTheNotification) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(post(*desktop, {"-title", "Build", "-subtitle", "main", "-message", "passed"}));
    // Waits for the count first, since the tool's success and the monitor's view of the server
    // reach the test by different ways. The single look at shown() below relies on this wait.
    EXPECT_TRUE(waitUntil([&] { return desktop->stack.shownCount() == 1; }));

    std::vector<ServerNotification> shown = desktop->stack.monitor().shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "Build");
    EXPECT_EQ(shown[0].applicationName, kProgramName);
    // The body is compared as a reader would see it and not as raw markup, so the test does not
    // fix which tags or escapes are sent. For this post the visible text is "main", a line break
    // and "passed", with "main" alone in bold.
    std::optional<DisplayedText> body = displayedText(shown[0].body);
    ASSERT_TRUE(body) << "not markup: " << shown[0].body;
    EXPECT_EQ(body->text, "main\npassed");
    EXPECT_EQ(body->bold, "main");
    EXPECT_EQ(centreTitles(desktop->sandbox), std::vector<std::string>{"Build"});
}

// The last argument names each instance. A gtest name cannot hold a hyphen, hence xfce4_notifyd
// with an underscore. The names have to be distinct, so a third server needs a branch of its own
// in this function.
INSTANTIATE_TEST_SUITE_P(Servers, EveryServerTest,
                         ::testing::Values(NotificationServerKind::dunst, NotificationServerKind::xfce4Notifyd),
                         [](const ::testing::TestParamInfo<NotificationServerKind>& server) {
                             return server.param == NotificationServerKind::dunst ? "dunst" : "xfce4_notifyd";
                         });

// The rows share one desktop and are shown one at a time: each is posted, checked, dismissed and
// waited out of the centre before the next. That is what lets each row expect exactly one
// notification on screen and one in the centre.
TEST_F(DesktopTest, DeliveredNotificationShowsItsTextsAndSender) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string summary;
        std::string text;  // what the body shows
        std::string bold;
        std::string applicationName;
    };
    // Rows without -title expect the summary "Wrenly", and those without -subtitle an empty bold
    // part. In the last row, byte 0xE9 opens a three-byte sequence in UTF-8 but nothing follows
    // it, so the message is shown with U+FFFD in its place and the post still succeeds.
    const std::vector<Case> cases = {
        {"title, subtitle and message",
         {"-title", "Build", "-subtitle", "main", "-message", "passed"},
         "Build",
         "main\npassed",
         "main",
         kProgramName},
        {"no subtitle", {"-title", "Backup", "-message", "done"}, "Backup", "done", "", kProgramName},
        {"sender with a desktop entry",
         {"-sender", "org.example.Editor", "-message", "saved"},
         "Wrenly",
         "saved",
         "",
         "Example Editor"},
        {"sender without a desktop entry",
         {"-sender", "org.example.Unknown", "-message", "hello"},
         "Wrenly",
         "hello",
         "",
         "org.example.Unknown"},
        {"a message given in bytes that are not UTF-8",
         {"-title", "Bytes", "-message", "caf\xe9"},
         "Bytes",
         "caf\uFFFD",
         "",
         kProgramName},
    };
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    // The entry for org.example.Editor has to be in place before its row is posted: its Name line
    // is where the expected "Example Editor" comes from. None is written for org.example.Unknown,
    // whose row expects the bare identifier as the sender's name.
    std::filesystem::path applications = desktop->sandbox.directory() / "xdg/data/applications";
    std::filesystem::create_directories(applications);
    writeFile(applications / "org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Example Editor\nIcon=accessories-text-editor\nExec=true\n");

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(post(*desktop, row.arguments));
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));
        EXPECT_EQ(desktop->sandbox.listCentre().size(), 1u) << "the centre keeps what is shown";

        // Dismissing serves two ends: dunst's history gives back the texts as the server received
        // them, and the screen is clear for the next row.
        std::optional<ServerNotification> shown = dismissOne(desktop->stack);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->summary, row.summary);
        EXPECT_EQ(shown->applicationName, row.applicationName);
        std::optional<DisplayedText> body = displayedText(shown->body);
        ASSERT_TRUE(body) << "not markup: " << shown->body;
        EXPECT_EQ(body->text, row.text);
        EXPECT_EQ(body->bold, row.bold);
        // The agent takes a dismissed notification out of the centre on its own time. Without this
        // wait the next row could still find the old one there and count two.
        ASSERT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().empty(); }));
    }
}

// Installed, the tool's desktop entry names its notifications and is named to the server, which
// may take the icon and its rules from it.
TEST_F(DesktopTest, TheToolsDesktopEntryNamesIt) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    // The file name matters as much as the content: without its .desktop ending it is the
    // identifier that the desktop-entry hint is expected to carry.
    std::filesystem::path applications = desktop->sandbox.directory() / "xdg/data/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::copy_file(WRENLY_TEST_DESKTOP_ENTRY, applications / "org.wrenly.notifier.desktop");

    ASSERT_TRUE(post(*desktop, {"-title", "Named", "-message", "m"}));
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.shownCount() == 1; }));
    std::vector<ServerNotification> shown = desktop->stack.monitor().shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].applicationName, "Wrenly Notifier");
    std::vector<NotifyCall> calls = desktop->stack.monitor().notifyCalls();
    // One post must make one call to the server. The checks below read calls[0] and would be out
    // of range without this assertion.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].applicationIcon, "dialog-information");
    // Compared in the form in which the monitor records hints, with the quotes around the string.
    // A hint that was not sent reads as an empty value here and fails the comparison.
    EXPECT_EQ(calls[0].hints["desktop-entry"], "'org.wrenly.notifier'");
}

TEST_F(DesktopTest, MarkupInTextsIsShownAsText) {
    struct Case {
        const char* name;
        std::string subtitle;  // empty: none
        std::string message;
    };
    // Each row breaks a different shortcut. Text sent unescaped would turn the first row's tags
    // into formatting and leave "<span" as malformed markup. Escaping that spares existing
    // entities would show "&amp;" in the third row as "&", although the user wrote five characters
    // and must see five.
    const std::vector<Case> cases = {
        {"tags and an ampersand", "", "<b>x</b> & y"},
        {"markup in the subtitle too", "<i>a</i> & b", "1 < 2 > 0"},
        {"text that is already escaped", "", "&amp; &lt;b&gt; &#38;"},
        {"an unclosed tag", "", "<span"},
    };
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"-title", "Markup", "-message", row.message};
        // The option is left out altogether when the row has no subtitle, so the expected body is
        // the message alone, without a leading line break.
        if (!row.subtitle.empty()) arguments.insert(arguments.end(), {"-subtitle", row.subtitle});
        ASSERT_TRUE(post(*desktop, arguments));
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));

        std::optional<ServerNotification> shown = dismissOne(desktop->stack);
        ASSERT_TRUE(shown);
        std::optional<DisplayedText> body = displayedText(shown->body);
        ASSERT_TRUE(body) << "not well-formed markup: " << shown->body;
        // With a subtitle, the second row for instance, the visible text is "<i>a</i> & b", a line
        // break, then "1 < 2 > 0". The bold part is the whole subtitle, its literal tags included.
        EXPECT_EQ(body->text, row.subtitle.empty() ? row.message : row.subtitle + "\n" + row.message);
        EXPECT_EQ(body->bold, row.subtitle);
        ASSERT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().empty(); }));
    }
}

TEST_F(DesktopTest, ServerWithoutMarkupGetsTheTextsUnchanged) {
    // This dunst is started without markup, so escapes would appear on screen as they are. The
    // body is therefore compared raw, not through displayedText: no bold tags around the subtitle,
    // no entities, just the two texts joined by a line break.
    std::unique_ptr<Desktop> desktop = startDesktop(DesktopStack::Markup::none);
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(post(*desktop, {"-title", "Plain", "-subtitle", "<i>a</i>", "-message", "<b>x</b> & y"}));
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));

    std::optional<ServerNotification> shown = dismissOne(desktop->stack);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, "<i>a</i>\n<b>x</b> & y");
}

TEST_P(EveryServerTest, ClickRunsTheCommandAndDropsTheNotification) {
    struct Case {
        const char* name;
        // A plain function pointer, because the loop compares it with middleClick to tell the rows
        // apart, which std::function would not allow. The lambda in the table converts to it as it
        // captures nothing.
        void (*click)(Desktop&);
    };
    const std::vector<Case> cases = {
        // dunst: dunstctl action; xfce4-notifyd: its "Open" button, with the pointer.
        {"the server's click on the default action", [](Desktop& desktop) { desktop.stack.clickDefaultAction(); }},
        {"dunst's middle click with the pointer", middleClick},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The middle button's meaning is dunst's own, so on the other server this row is passed
        // over and the test still counts by its first row.
        if (row.click == middleClick && GetParam() != NotificationServerKind::dunst) continue;
        // A skip returns from the whole test, not from this round of the loop. The row that needs
        // the pointer tool stands last, so the first row has been checked by then; a row added
        // after it would be lost.
        if (row.click == middleClick && !findProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        std::unique_ptr<Desktop> desktop = startDesktop();
        ASSERT_TRUE(desktop);
        std::filesystem::path marker = desktop->sandbox.directory() / "clicked";
        ASSERT_TRUE(post(*desktop, {"-title", "Click me", "-group", "deploy", "-message", "ready", "-execute",
                                    "echo clicked > '" + marker.string() + "'"}));
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.shownCount() == 1; }));

        // middleClick asserts inside its own function, which ends that function only. This ends
        // the test at once in that case, with the real cause and not a timeout further down.
        ASSERT_NO_FATAL_FAILURE(row.click(*desktop));
        // The shell creates the file when it opens the redirection, before echo writes to it, so
        // the file can exist and be empty for a moment. The wait therefore asks for the content as
        // well as for the file.
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker) && readFile(marker) == "clicked\n"; }))
            << "the command did not run";
        EXPECT_EQ(readFile(marker), "clicked\n");
        EXPECT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().empty(); }));
        EXPECT_TRUE(waitUntil([&] { return desktop->stack.shownCount() == 0; }));
    }
}

TEST_P(EveryServerTest, RemovalTakesTheOldNotificationOffTheScreen) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // Read in two ways: in this order against the centre's list, and sorted against what the
        // server shows.
        std::vector<std::string> titlesLeft;  // in the centre, oldest first
        bool inPlace;                         // else closed
        bool byCentre = false;                // run by wrenly-centre, else by the tool
    };
    // The first row replaces Old by delivering into its group, the other two take it away without
    // a successor. The first is updated in place and must cause no close; the others must cause
    // exactly one, for Old.
    const std::vector<Case> cases = {
        {"delivery into the same group", {"-title", "New", "-group", "g", "-message", "new"}, {"Other", "New"}, true},
        {"-remove", {"-remove", "g"}, {"Other"}, false},
        {"wrenly-centre remove", {"remove", "g"}, {"Other"}, false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Desktop> desktop = startDesktop();
        ASSERT_TRUE(desktop);
        // Other belongs to a different group and must survive every row, on screen and in the
        // centre. It would reveal a removal that reaches beyond its group.
        ASSERT_TRUE(post(*desktop, {"-title", "Other", "-group", "other", "-message", "stays"}));
        ASSERT_TRUE(post(*desktop, {"-title", "Old", "-group", "g", "-message", "old"}));
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.shownCount() == 2; }));
        // Old's id is read while Old is still shown. It is the yardstick for both outcomes below:
        // New must come up under the same id, or the one close call must name it.
        std::optional<std::uint32_t> old = shownAs(desktop->stack, "Old");
        ASSERT_TRUE(old);

        if (row.byCentre) {
            RunResult removed = desktop->sandbox.centre(row.arguments);
            ASSERT_TRUE(removed.exited && removed.status == 0 && removed.standardError.empty()) << describe(removed);
        } else {
            ASSERT_TRUE(post(*desktop, row.arguments));
        }
        // A sorted copy, because shownSummaries sorts too: {"Other", "New"} becomes {"New",
        // "Other"}. The row's own list keeps its order, which the comparison with the centre at
        // the end needs.
        std::vector<std::string> shownLeft = row.titlesLeft;
        std::sort(shownLeft.begin(), shownLeft.end());
        EXPECT_TRUE(waitUntil([&] { return shownSummaries(desktop->stack) == shownLeft; }))
            << "the server shows " << ::testing::PrintToString(shownSummaries(desktop->stack));
        EXPECT_TRUE(waitUntil([&] { return desktop->stack.shownCount() == row.titlesLeft.size(); }));
        if (row.inPlace) {
            // Updated where it stands: the same id, no close, no new popup.
            EXPECT_EQ(shownAs(desktop->stack, "New"), old);
            EXPECT_EQ(desktop->stack.monitor().closeCalls(), std::vector<std::uint32_t>{});
            // Only dunst has a history to ask. Old replaced in place never closes, so it must not
            // turn up there.
            if (GetParam() == NotificationServerKind::dunst) {
                EXPECT_EQ(desktop->stack.history().size(), 0u) << "dunst closed Old";
            }
        } else {
            // Comparing the whole list also rules out a second close call, or one for Other.
            EXPECT_EQ(desktop->stack.monitor().closeCalls(), std::vector<std::uint32_t>{*old});
            if (GetParam() == NotificationServerKind::dunst) {
                EXPECT_TRUE(waitUntil([&] { return historyHolds(desktop->stack, "Old"); })) << "Old is still on screen";
                EXPECT_EQ(desktop->stack.history().size(), 1u) << "only Old left the screen";
            }
        }
        EXPECT_EQ(centreTitles(desktop->sandbox), row.titlesLeft);
    }
}

TEST_P(EveryServerTest, DismissalOnScreenRemovesItFromTheCentre) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(post(*desktop, {"-title", "First", "-group", "a", "-message", "one"}));
    ASSERT_TRUE(post(*desktop, {"-title", "Second", "-group", "b", "-message", "two"}));
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.shownCount() == 2; }));

    // dunst: dunstctl close; xfce4-notifyd: a click on the bubble. Told apart by the server's report.
    ASSERT_NO_FATAL_FAILURE(desktop->stack.dismissOnScreen());
    // Which of the two goes is left to the server, so the test does not assume an order and takes
    // the answer from the server's report. The filter on kDismissed leaves out notifications
    // closed for another reason.
    std::optional<ServerNotification> dismissed;
    ASSERT_TRUE(waitUntil([&] {
        std::vector<ServerNotification> closed = desktop->stack.monitor().closed(NotificationMonitor::kDismissed);
        if (!closed.empty()) dismissed = closed.front();
        return dismissed.has_value();
    })) << "the server did not report a dismissal";
    if (GetParam() == NotificationServerKind::dunst) {
        EXPECT_TRUE(waitUntil([&] { return historyHolds(desktop->stack, dismissed->summary); }));
    }
    // Whichever was dismissed, the other must be the one that stays. Comparing with a list of
    // exactly that title fails both if the dismissed one remains and if too much was removed.
    std::string kept = dismissed->summary == "First" ? "Second" : "First";
    EXPECT_TRUE(waitUntil([&] { return centreTitles(desktop->sandbox) == std::vector<std::string>{kept}; }))
        << "dismissed " << dismissed->summary << "; the centre holds " << desktop->sandbox.listCentre().dump();
}

TEST_F(DesktopTest, ExpiryKeepsItInTheCentre) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    // The title is the one that the stack sets aside for a notification that expires. Its arrival
    // in dunst's history shows that it has left the screen; unlike a dismissal, that must not
    // touch the centre.
    ASSERT_TRUE(post(*desktop, {"-title", DesktopStack::kExpiringSummary, "-message", "slides into the list"}));
    ASSERT_TRUE(waitUntil([&] { return historyHolds(desktop->stack, DesktopStack::kExpiringSummary); }))
        << "dunst did not let it expire";
    // The bus hands the agent the server's signal before this later delivery, which it answers
    // only once the notification is shown.
    ASSERT_TRUE(post(*desktop, {"-title", "After", "-message", "later"}));
    // Counts After alone, as the expired one is no longer on screen although the centre still
    // lists both.
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));
    EXPECT_EQ(centreTitles(desktop->sandbox), (std::vector<std::string>{DesktopStack::kExpiringSummary, "After"}));
}

TEST_F(DesktopTest, ClicksStillWorkAfterTheAgentRestarts) {
    enum class Restart { byTheBus, byHand };
    struct Case {
        const char* name;
        Restart restart;
    };
    // After a restart of the server as well, the new agent shows nothing again: see
    // AnotherProgramsNotificationIsNeverReplacedByOneOfAnEarlierServer.
    const std::vector<Case> cases = {
        {"activated by the bus", Restart::byTheBus},
        {"started as wrenly-centre serve", Restart::byHand},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Desktop> desktop = startDesktop();
        ASSERT_TRUE(desktop);
        std::filesystem::path marker = desktop->sandbox.directory() / "clicked";
        ASSERT_TRUE(post(*desktop, {"-title", "Later", "-message", "click me after a restart", "-execute",
                                    "echo clicked > '" + marker.string() + "'"}));
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));
        ASSERT_TRUE(desktop->stack.hasOwner(kAgentName)) << "the delivery left no agent on the bus";
        // Taken before the restart, so the second showing can be told from the first by count: one
        // more than this, neither the same nor two more.
        unsigned notifies = desktop->stack.notifyCount();

        std::string error;
        ASSERT_TRUE(desktop->stack.stopAgent(error)) << error;
        ASSERT_EQ(desktop->stack.displayedCount(), 1u) << "dunst keeps showing it after its sender left";
        // Declared after the desktop and so destroyed before it at the end of each row: the agent
        // started by hand does not outlive the sandbox it runs in. In the other row it stays empty
        // and the bus starts the agent.
        std::optional<Process> byHand;
        if (row.restart == Restart::byHand) {
            byHand.emplace(Process::start({centrePath(), {"serve"}, std::nullopt}, desktop->sandbox.environment(),
                                          StandardInput::nullDevice()));
        } else {
            ASSERT_TRUE(desktop->stack.activate(kAgentName, error)) << error;
        }
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.hasOwner(kAgentName); }));
        // The new agent shows the notification again, in place, so that its clicks reach it.
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.notifyCount() > notifies; }))
            << "the new agent did not show the notification again";
        // The number of calls has gone up but the number on screen must not: the repeated
        // notification takes the place of the old one.
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));
        EXPECT_EQ(desktop->stack.notifyCount(), notifies + 1) << "shown once again, not twice";

        desktop->stack.invokeAction(0);
        // The agent that receives this click was not there when the command was posted, so it can
        // only have it from what was kept of the notification.
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker) && readFile(marker) == "clicked\n"; }))
            << "the click did not run the command";
        EXPECT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().empty(); }));
        EXPECT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 0; }));
    }
}

TEST_F(DesktopTest, AgentRefusesARunOfAnotherCentre) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(post(*desktop, {"-message", "starts the agent for the sandbox's centre"}));

    std::filesystem::path other = desktop->sandbox.directory() / "other-centre";
    // The change reaches the tool alone. The agent was started by the post above and goes on with
    // the directory it had then, so from here on the two disagree.
    desktop->sandbox.environment().set("WRENLY_CENTRE_DIR", other);
    RunResult result = desktop->sandbox.notifier({"-message", "into another centre"});

    EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
    EXPECT_TRUE(hasLogEntry(result,
                            "Cannot show the notification on the desktop: the running notification agent keeps "
                            "its notifications in " +
                                desktop->sandbox.centreDirectory().string() + ", not in " + other.string() +
                                " (give the agent and the tool the same WRENLY_CENTRE_DIR, or stop the agent)"))
        << describe(result);
    // The changed environment is still in force, so this lists the other centre. The first post
    // remains in the agent's own.
    EXPECT_TRUE(desktop->sandbox.listCentre().empty()) << "not shown, so not delivered";
}

// The agent's local sockets in the sandbox's runtime directory.
// The agent's local sockets, which the tool tries before the bus; not remote.sock, where other
// machines post.
std::vector<std::filesystem::path> agentSockets(Desktop& desktop) {
    std::vector<std::filesystem::path> sockets;
    std::filesystem::path directory =
        std::filesystem::path(desktop.sandbox.environment().get("XDG_RUNTIME_DIR").value_or("")) / "wrenly-notifier";
    // With an error_code, a directory that does not exist gives no entries instead of an
    // exception, so before an agent has made its sockets the result is simply empty.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
        if (entry.is_socket() && entry.path().filename() != "remote.sock") sockets.push_back(entry.path());
    }
    return sockets;
}

TEST_F(DesktopTest, DeliveryThroughTheBusIsOneCallOfTheTool) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> calls;
    };
    // A delivery into a group ends by telling the agent, without waiting for its answer, which
    // notifications it replaced: the agent tells whoever waits for them. A running agent is
    // reached on its own socket: without it, the second delivery goes through the bus too.
    const std::vector<Case> cases = {
        {"a first delivery, which the bus starts the agent for",
         {"-title", "First", "-group", "g", "-message", "a"},
         {"Hello", "Present"}},
        {"a delivery into a group that is shown, the agent's socket gone",
         {"-title", "Second", "-group", "g", "-message", "b"},
         {"Hello", "Present", "Withdraw"}},
    };
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    // The index does more than pick the row: each row makes one Present call, so the caller of the
    // Present at that position is this row's run of the tool.
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& row = cases[index];
        SCOPED_TRACE(row.name);
        // Without its socket a running agent can be reached only over the bus, which is where the
        // calls are counted. In the first row there is no agent yet and the loop has nothing to
        // remove.
        for (const std::filesystem::path& socket : agentSockets(*desktop)) std::filesystem::remove(socket);
        ASSERT_TRUE(post(*desktop, row.arguments));
        // The tool's connection is the one that called Present last; Hello makes it a connection.
        std::vector<std::string> toolCalls;
        // The recorded calls come from several connections, so the tool's is found by its Present
        // and then its calls are picked out. In the second row callers holds two names and index 1
        // selects the later one, whose calls must be Hello, Present, Withdraw. The wait goes on
        // until the list is complete, since the tool does not wait for an answer to Withdraw.
        waitUntil([&] {
            std::vector<std::pair<std::string, std::string>> calls = desktop->stack.monitor().busAndAgentCalls();
            std::vector<std::string> callers;
            for (const auto& [caller, method] : calls) {
                if (method == "Present") callers.push_back(caller);
            }
            // This row's Present has not been seen yet. Going on would index past the end of
            // callers.
            if (callers.size() <= index) return false;
            // Each round of the wait collects from the start; without this the calls of earlier
            // rounds would pile up. What the last round found stays in toolCalls for the
            // comparison below, which prints it if it differs.
            toolCalls.clear();
            for (const auto& [caller, method] : calls) {
                if (caller == callers[index]) toolCalls.push_back(method);
            }
            return toolCalls == row.calls;
        });
        EXPECT_EQ(toolCalls, row.calls);
    }
}

TEST_F(DesktopTest, DeliveryToARunningAgentLoadsNoBusClient) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(post(*desktop, {"-title", "First", "-group", "g", "-message", "starts the agent"}));
    // The second delivery can avoid the bus only if the agent has its socket, so that is settled
    // before anything is measured.
    ASSERT_EQ(agentSockets(*desktop).size(), 1u);
    const size_t busCalls = desktop->stack.monitor().busAndAgentCalls().size();

    // A copy, so that the loader's tracing applies to this one run and not to the sandbox's other
    // programs.
    Environment environment = desktop->sandbox.environment();
    const std::filesystem::path records = desktop->sandbox.directory() / "loader";
    std::filesystem::create_directories(records);
    // LD_DEBUG=files makes the dynamic loader report each library it loads. LD_DEBUG_OUTPUT sends
    // the report to files named after this path with the process id added, one per process. This
    // keeps standard error clean for the check below and is why every file in the directory is
    // read.
    environment.set("LD_DEBUG", "files").set("LD_DEBUG_OUTPUT", (records / "files").string());
    RunResult result = run({notifierPath(), {"-title", "Second", "-group", "g", "-message", "b"}, std::nullopt},
                           environment, StandardInput::terminal());
    ASSERT_TRUE(result.exited && result.status == 0) << describe(result);
    EXPECT_EQ(result.standardError, "");
    std::string loaded;
    for (const auto& record : std::filesystem::directory_iterator(records)) loaded += readFile(record.path());
    EXPECT_EQ(loaded.find("desktop.so"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("libgio"), std::string::npos) << loaded;
    // Nor the broker's client, without a broker configured.
    EXPECT_EQ(loaded.find("libmosquitto"), std::string::npos) << loaded;

    // Shown in place of the first, and the agent told which left, with no call on the bus.
    EXPECT_TRUE(waitUntil([&] {
        std::vector<ServerNotification> shown = desktop->stack.monitor().shown();
        return shown.size() == 1 && shown.front().summary == "Second";
    })) << desktop->stack.monitor().shown().size() << " shown";
    EXPECT_EQ(desktop->stack.monitor().busAndAgentCalls().size(), busCalls);
    std::vector<std::string> titles;
    for (const auto& notification : desktop->sandbox.listCentre()) titles.push_back(notification.value("title", ""));
    EXPECT_EQ(titles, std::vector<std::string>{"Second"});
}

// A broker configured without a role: the agent answering here says that this is the desktop, so
// the post is shown here, without the broker's client (the broker here is not even reachable).
// With `role = machine` the post is for a desktop elsewhere, whatever runs here.
TEST_F(DesktopTest, AConfiguredBrokerIsUsedOnlyWhereNoAgentAnswersOrForAMachine) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(post(*desktop, {"-title", "First", "-message", "starts the agent"}));
    ASSERT_EQ(agentSockets(*desktop).size(), 1u);

    struct Case {
        const char* role;
        bool shownHere;
    };
    const Case cases[] = {{"", true}, {"role = machine\n", false}};
    // First is on screen already, hence 1. The row without a role adds one and makes it 2; the row
    // with role = machine must leave it at 2.
    size_t shown = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        const std::filesystem::path configuration = desktop->sandbox.directory() / "broker.conf";
        writeFile(configuration, "[broker]\nurl = mqtt://127.0.0.1:1\nusername = laptop\n" + std::string(c.role));
        Environment environment = desktop->sandbox.environment();
        const std::filesystem::path records = desktop->sandbox.directory() / "loader";
        // Emptied for each row, so that the libraries found belong to this run and not to the one
        // before.
        std::filesystem::remove_all(records);
        std::filesystem::create_directories(records);
        environment.set("WRENLY_BROKER_CONFIG", configuration.string())
            .set("LD_DEBUG", "files")
            .set("LD_DEBUG_OUTPUT", (records / "files").string());
        RunResult result = run({notifierPath(), {"-message", "here"}, std::nullopt}, environment,
                               StandardInput::terminal());
        ASSERT_TRUE(result.exited && result.status == 0) << describe(result);
        std::string loaded;
        for (const auto& record : std::filesystem::directory_iterator(records)) loaded += readFile(record.path());
        if (c.shownHere) {
            EXPECT_EQ(result.standardError, "");
            EXPECT_EQ(loaded.find("libmosquitto"), std::string::npos) << loaded;
            ++shown;
        } else {
            // Kept in the centre alone: the broker at port 1 cannot be reached.
            EXPECT_NE(result.standardError.find("cannot reach the broker at 127.0.0.1:1"), std::string::npos)
                << describe(result);
            // Here the library has to appear. That also shows that the loader's report would have
            // named it in the row above, had it been loaded there.
            EXPECT_NE(loaded.find("libmosquitto"), std::string::npos);
        }
        EXPECT_TRUE(waitUntil([&] { return desktop->stack.monitor().shown().size() == shown; }))
            << desktop->stack.monitor().shown().size() << " shown";
    }
    EXPECT_EQ(desktop->stack.monitor().shown().size(), 2u);
}

TEST_F(DesktopTest, AnotherProgramsNotificationIsNeverReplacedByOneOfAnEarlierServer) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(post(*desktop, {"-title", "Ours", "-message", "before the logout"}));
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.shownCount() == 1; }));

    // A logout ends the agent with SIGTERM and the server with it; at the next login a new server
    // runs, and another program's notification may get the id that ours had.
    std::string error;
    // The agent goes first and the server second, so no agent sees the server disappear. The next
    // one starts from what the centre holds, with the new server already running.
    ASSERT_TRUE(desktop->stack.stopAgent(error)) << error;
    desktop->stack.stopNotificationServer();
    ASSERT_TRUE(desktop->stack.startNotificationServer(error)) << error;
    std::optional<std::uint32_t> theirs = desktop->stack.notifyAsAnotherProgram("Theirs", error);
    ASSERT_TRUE(theirs) << error;

    // This post is what brings up the new agent, and Theirs is on screen by then. Had the agent
    // tried to show Ours again under its remembered id, it would have happened around this
    // delivery.
    ASSERT_TRUE(post(*desktop, {"-title", "After", "-message", "starts a new agent"}));
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 2; }));
    std::vector<NotifyCall> calls = desktop->stack.monitor().notifyCalls();
    for (const NotifyCall& call : calls) {
        // A replacesIdentifier of 0 asks for a new notification, so only a call with another value
        // can take one over. It has hit Theirs if the server answered it with Theirs' id.
        EXPECT_FALSE(call.summary == "Ours" && call.replacesIdentifier != 0 && call.shownAs == theirs)
            << "Theirs (" << *theirs << ") was replaced by Ours";
    }
    // The one call is that of the original post: the monitor's record reaches back to before the
    // first server was stopped.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const NotifyCall& call) { return call.summary == "Ours"; }),
              1)
        << "shown again on a server that never showed it";
    EXPECT_EQ(shownSummaries(desktop->stack), (std::vector<std::string>{"After", "Theirs"}));
    EXPECT_EQ(centreTitles(desktop->sandbox), (std::vector<std::string>{"Ours", "After"})) << "the centre keeps it";
}

TEST_F(DesktopTest, AgentReadsTheStoreThatReplacedTheOneItOpened) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    std::filesystem::path marker = desktop->sandbox.directory() / "clicked";
    ASSERT_TRUE(post(*desktop,
                     {"-title", "First store", "-message", "a", "-execute", "echo first > '" + marker.string() + "'"}));
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));

    // The user clears the centre; the next delivery makes a new store, whose ids start again.
    for (const char* file : {"centre.db", "centre.db-wal", "centre.db-shm"}) {
        std::filesystem::remove(desktop->sandbox.centreDirectory() / file);
    }
    ASSERT_TRUE(post(
        *desktop, {"-title", "Second store", "-message", "b", "-execute", "echo second > '" + marker.string() + "'"}));
    ASSERT_EQ(desktop->sandbox.listCentre().size(), 1u);
    // This is what makes the case hard: id 1 now stands for two different notifications, one in
    // each store. An agent that went by the id alone would take the second for the first.
    EXPECT_EQ(desktop->sandbox.listCentre()[0].value("id", 0), 1) << "the new store gave the old id again";
    EXPECT_TRUE(shownAs(desktop->stack, "Second store")) << "the agent showed the old store's notification";
    EXPECT_TRUE(waitUntil([&] { return historyHolds(desktop->stack, "First store"); }))
        << "the old store's notification stays on screen";
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));

    desktop->stack.invokeAction(0);
    // The marker says whose command ran: "second" only if the click was looked up in the new
    // store, "first" if the agent still answered from the old one.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker) && readFile(marker) == "second\n"; }))
        << "the click did not run the new notification's command";
    EXPECT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().empty(); }));
}

// The store's files that the process has open although they are no longer in the centre.
std::vector<std::string> removedStoreFilesOpenIn(pid_t pid) {
    // On Linux each entry in /proc/<pid>/fd links to a file that the process has open, and the
    // link's target ends in " (deleted)" once that file is removed. Searching for "/centre.db"
    // also finds the -wal and -shm files, whose names begin the same way.
    std::vector<std::string> removed;
    // Errors are taken as nothing found: a descriptor closed between the listing and the read
    // gives an empty target, which does not match. A process that has ended gives an empty list
    // too, so a caller has to check separately that it still runs.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.find("/centre.db") != std::string::npos && target.ends_with(" (deleted)")) removed.push_back(target);
    }
    return removed;
}

// The user clears the centre by removing centre.db alone, as the agent has it open. Every run
// after it works, those that never reach the agent included, and the agent lets go of the
// removed store by itself: it holds none of its files, and takes its notifications off the screen.
TEST_F(DesktopTest, ClearingTheCentreUnderARunningAgentLeavesEveryRunWorking) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    for (const char* title : {"Old 1", "Old 2", "Old 3"})
        ASSERT_TRUE(post(*desktop, {"-title", title, "-message", "m"}));
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 3; }));
    // Remembered so that the end of the test can tell the agent that let go of the store from a
    // new one that never had it open.
    std::optional<pid_t> agent = desktop->stack.ownerPid(kAgentName);
    ASSERT_TRUE(agent);
    ASSERT_TRUE(std::filesystem::remove(desktop->sandbox.storePath()));

    // With the presenter set to none these runs keep to the centre and do not tell the agent
    // anything. The agent must therefore notice the new store by itself. The sandbox's own
    // environment stays as it was for the last post.
    Environment embedded = desktop->sandbox.environment();
    embedded.set("WRENLY_PRESENTER", "none");
    // Odd rounds post and even ones list, so reading and writing take turns on the new store. This
    // leaves New 1, 3, 5, 7 and 9, which the last comparison expects.
    for (int index = 1; index <= 10; ++index) {
        SCOPED_TRACE(index);
        Command command =
            index % 2 == 1
                ? Command{notifierPath(), {"-title", "New " + std::to_string(index), "-message", "m"}, std::nullopt}
                : Command{centrePath(), {"list"}, std::nullopt};
        RunResult result = run(command, embedded, StandardInput::nullDevice());
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        EXPECT_EQ(result.standardError, "");
    }
    EXPECT_TRUE(waitUntil([&] { return removedStoreFilesOpenIn(*agent).empty(); }))
        << "the agent holds the removed store";
    EXPECT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 0; }))
        << "the removed store's notifications stay on screen";
    // An agent that had crashed would also hold no files. The same process id shows that it let go
    // of the store while running.
    EXPECT_EQ(desktop->stack.ownerPid(kAgentName), agent);

    // The ordinary way again, through the agent. It must write to the same new store as the runs
    // before it, and the count of 1 shows that it does not bring the five earlier ones to the
    // screen.
    ASSERT_TRUE(post(*desktop, {"-title", "Shown", "-message", "m"}));
    EXPECT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));
    EXPECT_EQ(centreTitles(desktop->sandbox),
              (std::vector<std::string>{"New 1", "New 3", "New 5", "New 7", "New 9", "Shown"}));
}

TEST_F(DesktopTest, ServerThatFailsToStartLeavesTheCentreAloneUnlessTheDesktopIsRequired) {
    struct Case {
        const char* name;
        const char* presenter;  // null: unset
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"auto", nullptr, true},
        {"freedesktop", "freedesktop", false},
    };
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    // Over SSH: no display, and a server that the bus can start but that dies at once.
    desktop->stack.stopNotificationServer();
    std::string error;
    // The activation command kills its own shell with SIGTRAP, which is signal 5 on Linux; the
    // last check of each row looks for that number in the tool's explanation.
    ASSERT_TRUE(desktop->stack.makeNotificationServerActivatable("kill -TRAP $$", error)) << error;
    Environment& environment = desktop->sandbox.environment();
    environment.unset("DISPLAY");
    // Taken after DISPLAY is removed and put back at the start of each row, so that the presenter
    // one row sets does not carry over to the next.
    const Environment sshEnvironment = environment;

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        environment = sshEnvironment;
        if (row.presenter != nullptr) environment.set("WRENLY_PRESENTER", row.presenter);
        // The rows share a centre, so each compares with the count it started from: one more if
        // delivered, the same if refused.
        size_t stored = desktop->sandbox.listCentre().size();

        RunResult result = desktop->sandbox.notifier({"-title", row.name, "-message", "m"});
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
        ASSERT_TRUE(entries) << describe(result);
        if (row.delivered) {
            EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
            EXPECT_EQ(desktop->sandbox.listCentre().size(), stored + 1);
            // The user gets a single entry that tells of both the delivery to the centre and its
            // limits. The front() below also needs the list not to be empty.
            ASSERT_EQ(entries->size(), 1u) << describe(result);
            EXPECT_NE(entries->front().text.find("kept in the centre alone"), std::string::npos) << describe(result);
        } else {
            EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
            EXPECT_EQ(desktop->sandbox.listCentre().size(), stored) << "nothing is stored";
        }
        EXPECT_NE(result.standardError.find("signal 5"), std::string::npos)
            << "the entry says why: " << describe(result);
    }
}

TEST_F(DesktopTest, ToolStartsTheAgentItselfWhenTheBusCannot) {
    struct Case {
        const char* name;
        std::string command;  // what the activation file runs
    };
    // The two ways in which activation can fail: the bus cannot run the program at all, or it runs
    // and ends without taking the agent's name. Each row has its own desktop, since an agent left
    // by the first would answer the second without any activation.
    const std::vector<Case> cases = {
        {"a program that is not there", "/nonexistent/wrenly-centre serve"},
        {"a program that ends at once", "/bin/false"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Desktop> desktop = startDesktop();
        ASSERT_TRUE(desktop);
        std::string error;
        ASSERT_TRUE(desktop->stack.replaceAgentActivation(row.command, error)) << error;
        std::filesystem::path marker = desktop->sandbox.directory() / "clicked";

        ASSERT_TRUE(post(*desktop, {"-title", "Still shown", "-message", "m", "-execute",
                                    "echo clicked > '" + marker.string() + "'"}));
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));
        // Although the bus did not manage to start it, the agent has to hold its name there like
        // any other, so that later runs and the server's clicks find it.
        EXPECT_TRUE(desktop->stack.hasOwner(kAgentName));
        desktop->stack.invokeAction(0);
        EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(marker); })) << "the click did not run the command";
    }
}

TEST_F(DesktopTest, SecondAgentEndsAndNamesTheFirst) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(post(*desktop, {"-message", "keeps the agent running"}));
    std::optional<pid_t> agent = desktop->stack.ownerPid(kAgentName);
    ASSERT_TRUE(agent);

    // Returns when the second agent has ended, so that agent must give up by itself and not wait
    // for the name.
    RunResult second = desktop->sandbox.centre({"serve"});
    EXPECT_TRUE(second.exited && second.status == 1) << describe(second);
    EXPECT_NE(second.standardError.find(std::to_string(*agent)), std::string::npos) << describe(second);
    // The attempt must not disturb the first agent: the same process still owns the name.
    EXPECT_EQ(desktop->stack.ownerPid(kAgentName), agent);
}

// The agent killed while posts are in flight, as a crash or the out-of-memory killer would: each
// post was delivered and is in the centre, or failed with status 1 and says why, never both.
TEST_F(DesktopTest, AgentKilledWhilePostsAreInFlight) {
    constexpr int kPostsPerKill = 8;
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(post(*desktop, {"-message", "starts the agent", "-group", "first"}));
    // Posts are known by their message, so each has to be unique. The count in posts runs on
    // across the kills, giving "post 0" to "post 39" for five kills of eight posts.
    std::set<std::string> delivered = {"starts the agent"};
    std::set<std::string> failed;
    int posts = 0;
    // The kill falls at the start of the posts, among them, or after most of them.
    for (int delayMilliseconds : {0, 5, 20, 60, 150}) {
        SCOPED_TRACE("killed after " + std::to_string(delayMilliseconds) + " ms");
        std::optional<pid_t> agent = desktop->stack.ownerPid(kAgentName);
        // The previous round killed the agent. A post that came after the kill may have started
        // another, otherwise the bus is asked for one here, so that each round has a process to
        // kill. The id is read anew each time, as the old one no longer names an agent.
        if (!agent) {
            std::string error;
            ASSERT_TRUE(desktop->stack.activate(kAgentName, error)) << error;
            ASSERT_TRUE(waitUntil([&] { return (agent = desktop->stack.ownerPid(kAgentName)).has_value(); }));
        }
        std::vector<std::pair<std::string, Process>> inFlight;
        for (int index = 0; index < kPostsPerKill; ++index, ++posts) {
            std::string message = "post " + std::to_string(posts);
            // The message doubles as the group, so no post replaces another and each delivered one
            // must still be in the centre at the end. The posts are started without waiting, which
            // puts them in flight together.
            inFlight.emplace_back(message, desktop->sandbox.startNotifier({"-message", message, "-group", message},
                                                                          StandardInput::nullDevice()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds));
        kill(*agent, SIGKILL);
        // Every process is waited for before the next round, so a late post cannot run into the
        // following kill. The tool itself has to exit in each case; only the agent was killed.
        for (auto& [message, process] : inFlight) {
            RunResult result = process.finish();
            SCOPED_TRACE(message);
            ASSERT_TRUE(result.exited) << describe(result);
            if (result.status == 0) {
                EXPECT_EQ(result.standardError, "");
                delivered.insert(message);
                continue;
            }
            EXPECT_EQ(result.status, 1) << describe(result);
            std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
            ASSERT_TRUE(entries && entries->size() == 1) << describe(result);
            EXPECT_TRUE(entries->front().text.starts_with("Cannot show the notification on the desktop: "))
                << entries->front().text;
            failed.insert(message);
        }
    }
    std::set<std::string> stored;
    for (const auto& notification : desktop->sandbox.listCentre()) stored.insert(notification.value("message", ""));
    // Compares in both directions: a post reported as delivered but not stored is missing on the
    // left, and one reported as failed but stored is extra there.
    EXPECT_EQ(stored, delivered) << failed.size() << " posts failed";
    EXPECT_TRUE(post(*desktop, {"-message", "after the kills"})) << "the next post starts a new agent";
}

TEST_F(DesktopTest, PresenterSettingDecidesWhereNotificationsGo) {
    // How the tool can find the bus: by its address in the environment, by the runtime directory
    // once the address is unset, or not at all, when the address is unset and the runtime
    // directory points to a place without a bus.
    enum class Bus { address, runtimeDirectory, none };
    struct Case {
        const char* name;
        const char* presenter;  // null: unset
        Bus bus;
        bool server;
        bool delivered;  // else status 1 with the missing-centre entry and nothing stored
        bool shown;
    };
    // In this order: the first row looks for an agent that no row before it started, and the
    // rows without a server come after dunst has been stopped.
    const std::vector<Case> cases = {
        {"none keeps to the centre", "none", Bus::address, true, true, false},
        {"auto finds the bus in XDG_RUNTIME_DIR", nullptr, Bus::runtimeDirectory, true, true, true},
        {"freedesktop with a server", "freedesktop", Bus::address, true, true, true},
        {"auto without a bus", nullptr, Bus::none, true, true, false},
        {"freedesktop without a bus", "freedesktop", Bus::none, true, false, false},
        {"auto without a server", nullptr, Bus::address, false, true, false},
        {"freedesktop without a server", "freedesktop", Bus::address, false, false, false},
    };
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    Environment& environment = desktop->sandbox.environment();
    const Environment desktopEnvironment = environment;

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Starts each row from the full desktop, so what the row before unset or set does not
        // linger.
        environment = desktopEnvironment;
        if (row.presenter != nullptr) environment.set("WRENLY_PRESENTER", row.presenter);
        if (row.bus != Bus::address) environment.unset("DBUS_SESSION_BUS_ADDRESS");
        if (row.bus == Bus::none) environment.set("XDG_RUNTIME_DIR", desktop->sandbox.directory() / "home");
        // The server is stopped once, at the first row that wants none, and is not started again.
        // A row that needs a server therefore cannot follow one of these.
        if (!row.server && desktop->stack.hasOwner("org.freedesktop.Notifications")) {
            desktop->stack.stopNotificationServer();
        }
        size_t stored = desktop->sandbox.listCentre().size();
        unsigned displayed = desktop->stack.displayedCount();

        RunResult result = desktop->sandbox.notifier({"-title", row.name, "-message", "m"});
        if (row.delivered) {
            EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
            EXPECT_EQ(desktop->sandbox.listCentre().size(), stored + 1);
        } else {
            // A refusal has three marks: status 1, the entry about the missing centre, and a
            // centre that has not grown.
            EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
            EXPECT_TRUE(hasLogEntry(result, missingCentreEntry())) << describe(result);
            EXPECT_EQ(desktop->sandbox.listCentre().size(), stored) << "nothing is stored";
        }
        if (row.shown) {
            EXPECT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == displayed + 1; }));
        } else if (row.bus == Bus::address && row.server) {
            EXPECT_FALSE(desktop->stack.hasOwner(kAgentName)) << "the tool started the agent";
        }
    }
}

}  // namespace
}  // namespace wrenly::test

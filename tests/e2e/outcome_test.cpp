// What the user does with a notification, told back on the real stack: -wait's one line, the
// buttons of -actions chosen in dunst's context menu, and the centre's events that
// `wrenly-centre watch` prints.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "tests/e2e/desktop_stack.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// The bus name that shows whether an agent runs; one test below owns it itself to play the agent.
constexpr const char* kAgentName = "org.wrenly.NotificationCentre";

class OutcomeTest : public DunstDesktopTest {};

// How long a waiting run's notification may take to reach the screen: the first of a row starts
// the agent through the bus, which a machine running the rest of the suite beside it can slow.
constexpr std::chrono::seconds kShownWithin{30};

// What a row whose notification never reached the screen leaves to go on: the server's and the
// centre's state, what the bus's services (the agent among them) wrote, and the waiting run's own
// words, once it is stopped.
std::string whyNotShown(const Desktop& shared, DesktopRow& row, Process& waiting) {
    std::string said = "not shown: the server shows " + std::to_string(row.stack.displayedCount()) + " (" +
                       std::to_string(row.stack.history().size()) + " in its history); the centre holds " +
                       row.sandbox.listCentre().dump();
    // The bus daemon's log holds what the services that it started wrote, the agent among them.
    for (const char* name : {"dbus-daemon.log", "dunst.log"}) {
        const std::filesystem::path path = shared.sandbox.directory() / name;
        if (!std::filesystem::exists(path)) continue;
        const std::string log = readFile(path);
        said += std::string("\n") + name + ", last:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
    kill(waiting.pid(), SIGTERM);
    return said + "\nthe waiting run: " + describe(waiting.finish());
}

// Standard error that can't be parsed as log entries gives an empty list, so a comparison with
// expected entries fails instead of crashing.
std::vector<std::string> logTexts(const RunResult& result) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : parseLogEntries(result.standardError).value_or(std::vector<LogEntry>{})) {
        texts.push_back(entry.text);
    }
    return texts;
}

TEST_F(OutcomeTest, WaitPrintsWhatBecameOfTheNotification) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        void (*deal)(DesktopRow& row);
        std::string printed;
        size_t leftInCentre;
    };
    const Case cases[] = {
        {"a click (dunstctl action 0)", {"-wait", "0"}, [](DesktopRow& d) { d.stack.invokeAction(0); }, "clicked\n", 0},
        {"a dismissal (dunstctl close)", {"-wait", "0"}, [](DesktopRow& d) { d.stack.closeLast(); }, "dismissed\n", 0},
        {"its time on screen running out", {"-wait", "0", "-timeout", "1"}, [](DesktopRow&) {}, "expired\n", 1},
        {"a removal by another run",
         {"-wait", "0"},
         [](DesktopRow& d) {
             EXPECT_EQ(d.sandbox.notifier({"-remove", "build"}).status, 0);
         },
         "removed\n",
         0},
        {"a removal by wrenly-centre remove",
         {"-wait", "0"},
         [](DesktopRow& d) {
             EXPECT_EQ(d.sandbox.centre({"remove", "build"}).status, 0);
         },
         "removed\n",
         0},
        {"a later delivery into its group",
         {"-wait", "0"},
         [](DesktopRow& d) {
             EXPECT_EQ(d.sandbox.notifier({"-group", "build", "-message", "later"}).status, 0);
         },
         "removed\n",
         1},
        {"nothing, within the wait", {"-wait", "1"}, [](DesktopRow&) {}, "timeout\n", 1},
        {"wrenly-centre click ID",
         {"-wait", "0"},
         [](DesktopRow& d) {
             EXPECT_EQ(d.sandbox.centre({"click", std::to_string(*storedIdentifier(d.sandbox))}).status, 0);
         },
         "clicked\n",
         0},
        {"wrenly-centre click ID LABEL",
         {"-wait", "0", "-actions", "Retry,Ignore"},
         [](DesktopRow& d) {
             EXPECT_EQ(d.sandbox.centre({"click", std::to_string(*storedIdentifier(d.sandbox)), "Retry"}).status, 0);
         },
         "action Retry\n",
         0},
    };
    std::unique_ptr<Desktop> shared = startDesktop();
    ASSERT_TRUE(shared);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::unique_ptr<DesktopRow> desktop = nextRow(*shared);
        ASSERT_TRUE(desktop);
        std::vector<std::string> arguments = {"-group", "build", "-message", "done"};
        arguments.insert(arguments.end(), testCase.options.begin(), testCase.options.end());
        Process waiting = desktop->sandbox.startNotifier(arguments, StandardInput::nullDevice());
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }, kShownWithin))
            << whyNotShown(*shared, *desktop, waiting);
        testCase.deal(*desktop);
        RunResult result = waiting.finish();
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        EXPECT_EQ(result.standardOutput, testCase.printed);
        EXPECT_EQ(result.standardError, "");
        EXPECT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().size() == testCase.leftInCentre; }));
    }
}

TEST_F(OutcomeTest, WaitEndsOnASignalAndLeavesTheNotification) {
    // The expected statuses follow the shell's custom of 128 plus the signal's number: SIGINT is
    // 2, which gives 130, and SIGTERM is 15, which gives 143.
    const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    std::unique_ptr<Desktop> shared = startDesktop();
    ASSERT_TRUE(shared);
    for (const auto& [signalNumber, status] : cases) {
        SCOPED_TRACE(strsignal(signalNumber));
        std::unique_ptr<DesktopRow> desktop = nextRow(*shared);
        ASSERT_TRUE(desktop);
        Process waiting =
            desktop->sandbox.startNotifier({"-message", "stays", "-wait", "0"}, StandardInput::nullDevice());
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; })) << "not shown";
        kill(waiting.pid(), signalNumber);
        RunResult result = waiting.finish();
        // The run has to exit by itself with that status; being killed by the signal would not do.
        EXPECT_TRUE(result.exited && result.status == status) << describe(result);
        EXPECT_EQ(result.standardOutput, "");
        // Giving up the wait is no outcome for the notification, so it stays in the centre and on
        // the screen.
        EXPECT_EQ(desktop->sandbox.listCentre().size(), 1u);
        EXPECT_EQ(desktop->stack.displayedCount(), 1u);
    }
}

// A wait that can no longer hear of an outcome has to end with status 1 and a reason, instead of
// hanging. With -wait 0 nothing else in the test would end it.
TEST_F(OutcomeTest, WaitFailsWhenTheAgentOrTheServerGoes) {
    struct Case {
        const char* name;
        void (*leave)(DesktopRow& row);
        std::string entry;
    };
    const Case cases[] = {
        {"the agent",
         [](DesktopRow& d) {
             std::string error;
             EXPECT_TRUE(d.stack.stopAgent(error)) << error;
         },
         "Stopped waiting for the notification: the notification agent (org.wrenly.NotificationCentre) left the "
         "session bus"},
        {"the server", [](DesktopRow& d) { d.stack.stopNotificationServer(); },
         "Stopped waiting for the notification: the notification server (org.freedesktop.Notifications) left the "
         "session bus"},
    };
    std::unique_ptr<Desktop> shared = startDesktop();
    ASSERT_TRUE(shared);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::unique_ptr<DesktopRow> desktop = nextRow(*shared);
        ASSERT_TRUE(desktop);
        Process waiting = desktop->sandbox.startNotifier({"-message", "x", "-wait", "0"}, StandardInput::nullDevice());
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; })) << "not shown";
        testCase.leave(*desktop);
        RunResult result = waiting.finish();
        EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
        EXPECT_EQ(result.standardOutput, "");
        // The whole list is compared, so a second entry would fail the test just as a missing one
        // would.
        EXPECT_EQ(logTexts(result), std::vector<std::string>{testCase.entry}) << describe(result);
    }
}

// The centre cleared under a waiting run: the store made next gives its id to another
// notification, whose click is not the waiting run's; it is told that its own was removed.
TEST_F(OutcomeTest, WaitForANotificationOfAStoreThatWasRemovedPrintsRemoved) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    // The 60 seconds bound the wait, and running out would print another word than the expected
    // one.
    Process waiting = desktop->sandbox.startNotifier({"-title", "First", "-message", "m", "-wait", "60"},
                                                     StandardInput::nullDevice());
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; })) << "not shown";
    ASSERT_EQ(storedIdentifier(desktop->sandbox), 1);
    // The database goes together with SQLite's write-ahead log and shared-memory file, so that the
    // next run starts an empty store and nothing is read back from a leftover log. Removing a file
    // that does not exist is no error.
    for (const char* file : {"centre.db", "centre.db-wal", "centre.db-shm"}) {
        std::filesystem::remove(desktop->sandbox.centreDirectory() / file);
    }
    RunResult posted = desktop->sandbox.notifier({"-title", "Second", "-message", "m"});
    ASSERT_TRUE(posted.exited && posted.status == 0) << describe(posted);
    // The ids of the two stores have to collide, or the test would not show that the waiting run
    // tells its notification from another with the same id.
    ASSERT_EQ(storedIdentifier(desktop->sandbox), 1) << "the new store gives the same id";
    // The second delivery has succeeded by now, so a count of 1 means that the first notification
    // has left the screen and that the click below lands on the second.
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));
    desktop->stack.invokeAction(0);

    RunResult result = waiting.finish();
    EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
    EXPECT_EQ(result.standardOutput, "removed\n");
    // The click still has to work for the notification that it was made on: the second one leaves
    // the centre.
    EXPECT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().empty(); })) << "the click was not carried out";
}

TEST_F(OutcomeTest, AButtonChosenInTheContextMenuReachesTheCommandAfterThePosterEnded) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    std::filesystem::path marker = desktop->sandbox.directory() / "chosen";
    // The expansion with "-unset" prints "unset" if the variable is missing, which tells that
    // apart from a variable that is set but empty. Using printf '%s' adds no newline, so the file
    // holds exactly the label.
    std::string command = "printf '%s' \"${WRENLY_ACTION-unset}\" > '" + marker.string() + "'";
    // The poster has ended before anything is clicked.
    RunResult posted =
        desktop->sandbox.notifier({"-message", "build failed", "-actions", "Retry,Ignore", "-execute", command});
    ASSERT_TRUE(posted.exited && posted.status == 0) << describe(posted);
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; })) << "not shown";

    desktop->stack.chooseInContextMenu("Ignore");
    // The shell creates the file for the redirection before printf writes to it, so existence
    // alone could be seen too early.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker) && !readFile(marker).empty(); }))
        << "the button's click did not run the command";
    EXPECT_EQ(readFile(marker), "Ignore");
    EXPECT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().empty(); }));
}

// The label contains a space, which has to survive the option's comma-separated list, the menu and
// the printed line.
TEST_F(OutcomeTest, WaitPrintsTheButtonChosen) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    Process waiting = desktop->sandbox.startNotifier(
        {"-message", "deploy?", "-actions", "Later,Deploy now", "-wait", "0"}, StandardInput::nullDevice());
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; })) << "not shown";
    desktop->stack.chooseInContextMenu("Deploy now");
    RunResult result = waiting.finish();
    EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
    EXPECT_EQ(result.standardOutput, "action Deploy now\n");
    // The click's run goes on after the poster has ended.
    EXPECT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().empty(); }));
}

// The agent's entry that reports how a click ended names the actions that failed, which the
// click's own status (1) does not tell; a click that did all it should says only its status.
TEST_F(OutcomeTest, TheAgentSaysWhichActionsOfAClickFailed) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    // The agent, started by the bus, writes its log where the bus writes its own.
    const std::filesystem::path agentLog = desktop->sandbox.directory() / "dbus-daemon.log";
    struct Case {
        const char* name;
        std::vector<std::string> actions;
        std::string ending;  // of the entry, after "ended with status "
    };
    // In the first row both actions are reported, so a failing -activate does not keep -execute
    // from being tried. The command's own status, 3, does not appear: the click's status is 1.
    const std::vector<Case> cases = {
        {"an application that is not installed and a failing command",
         {"-activate", "org.example.Gone", "-execute", "exit 3"},
         "1. Failed actions: -activate, -execute."},
        {"every action done", {"-execute", "true"}, "0."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"-message", row.name};
        arguments.insert(arguments.end(), row.actions.begin(), row.actions.end());
        ASSERT_TRUE(desktop->sandbox.notifier(arguments).status == 0);
        // Read before the click, which may take the notification out of the centre.
        std::optional<std::int64_t> identifier = storedIdentifier(desktop->sandbox);
        ASSERT_TRUE(identifier);
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; })) << "not shown";
        desktop->stack.invokeAction(0);
        // The id ties the entry to this row's click. The newline at the end makes the match cover
        // the rest of the entry: with id 2, the second row looks for "The click on notification 2
        // ended with status 0." and nothing may follow on that line.
        const std::string entry =
            "The click on notification " + std::to_string(*identifier) + " ended with status " + row.ending + "\n";
        // The agent writes the entry when the click's actions have ended, some time after the
        // click itself, so the log is read again until it is there.
        EXPECT_TRUE(waitUntil([&] { return readFile(agentLog).find(entry) != std::string::npos; }))
            << "no entry \"" << entry << "\" in the agent's log:\n"
            << readFile(agentLog);
    }
}

// Watch runs in the background while one notification is delivered, shown and clicked; its output
// is collected after it has been stopped.
TEST_F(OutcomeTest, WatchPrintsEachEventAsALineOfJson) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    Process watch = Process::start({centrePath(), {"watch"}, std::nullopt}, desktop->sandbox.environment(),
                                   StandardInput::nullDevice());
    // It starts the agent once it listens.
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.hasOwner(kAgentName); })) << "watch did not start the agent";
    RunResult posted = desktop->sandbox.notifier({"-group", "ci", "-message", "watched"});
    ASSERT_TRUE(posted.exited && posted.status == 0) << describe(posted);
    // The id has to be read while the notification is still stored, since the click below removes
    // it.
    std::optional<std::int64_t> identifier = storedIdentifier(desktop->sandbox);
    ASSERT_TRUE(identifier);
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; })) << "not shown";
    desktop->stack.invokeAction(0);
    // Watch is stopped only after the click has emptied the centre, so that the click has been
    // dealt with by then.
    ASSERT_TRUE(waitUntil([&] { return desktop->sandbox.listCentre().empty(); }));
    kill(watch.pid(), SIGTERM);
    RunResult watched = watch.finish();

    std::string id = std::to_string(*identifier);
    // The output is compared as a whole, so an extra event, a missing one or another order fails.
    // The action is null throughout because the notification itself was clicked, not a button.
    EXPECT_EQ(watched.standardOutput, "{\"event\": \"delivered\", \"id\": " + id +
                                          ", \"group\": \"ci\", \"action\": null}\n"
                                          "{\"event\": \"shown\", \"id\": " +
                                          id +
                                          ", \"group\": \"ci\", \"action\": null}\n"
                                          "{\"event\": \"clicked\", \"id\": " +
                                          id + ", \"group\": \"ci\", \"action\": null}\n")
        << describe(watched);
}

// The peak resident memory of a running process, from /proc: VmHWM, in KiB.
long peakResidentKiB(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // For a line such as "VmHWM:     5120 kB" the text after the six characters of the label
        // is parsed: stol skips the leading blanks and stops at the unit, giving 5120.
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    // Returned when the file has no such line, for instance because the process has gone; the
    // caller checks that its first reading is positive.
    return -1;
}

// A reader that stops reading (a status bar that hangs) must not make watch gather the events
// without end: it leaves out the events after the first that finds no room, and once the reader
// has what was written, says how many and ends. Told as the agent tells them, from a connection
// that owns the agent's name.
TEST_F(OutcomeTest, WatchKeepsItsMemoryWhenItsReaderStalls) {
    constexpr int kEvents = 100'000;
    // What watch may gather beyond what it holds when it starts: its 1 MiB of lines, and what
    // the bus's messages take while it reads them; under AddressSanitizer, whose allocator and
    // shadow memory add their own, twice that (its runs grew by 24.1 to 24.3 MiB). Gathering
    // them all takes some 240 MiB.
    const long kMostGrowthKiB = (std::getenv("ASAN_OPTIONS") != nullptr ? 48 : 24) * 1024;
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    Environment environment = desktop->sandbox.environment();
    // AddressSanitizer holds freed memory back to catch its use, which would count as watch's own.
    if (std::optional<std::string> options = environment.get("ASAN_OPTIONS")) {
        environment.set("ASAN_OPTIONS", *options + ":quarantine_size_mb=0");
    }
    // Its standard output is a pipe that nobody reads until it is finished.
    Process watch = Process::start({centrePath(), {"watch"}, std::nullopt}, environment, StandardInput::nullDevice());
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.hasOwner(kAgentName); })) << "watch did not start the agent";
    std::string error;
    ASSERT_TRUE(desktop->stack.stopAgent(error)) << error;
    long started = peakResidentKiB(watch.pid());
    ASSERT_GT(started, 0);

    g_autoptr(GError) failure = nullptr;
    GObjectPtr<GDBusConnection> agent(g_dbus_connection_new_for_address_sync(
        desktop->sandbox.environment().get("DBUS_SESSION_BUS_ADDRESS").value_or("").c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure));
    ASSERT_TRUE(agent) << failure->message;
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        agent.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kAgentName, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
    ASSERT_TRUE(owned) << failure->message;
    // Told in bursts, as an agent tells them: GDBus reads the bus on a thread of its own and hands
    // each message to the main loop without limit, so a flood that outruns a main loop starved of
    // the CPU (a loaded machine) would measure that queue, not what watch keeps.
    constexpr int kBurst = 1'000;
    for (int identifier = 1; identifier <= kEvents; ++identifier) {
        if (identifier % kBurst == 0) {
            ASSERT_TRUE(g_dbus_connection_flush_sync(agent.get(), nullptr, &failure)) << failure->message;
            g_usleep(10'000);
        }
        GVariantBuilder details;
        g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&details, "{sv}", "group", g_variant_new_bytestring("stalled"));
        ASSERT_TRUE(g_dbus_connection_emit_signal(
            agent.get(), nullptr, "/org/wrenly/NotificationCentre", "org.wrenly.NotificationCentre1", "Event",
            g_variant_new("(sta{sv})", "shown", static_cast<guint64>(identifier), &details), &failure))
            << failure->message;
    }
    // Answered once every event before it has reached watch: the bus keeps one sender's order.
    g_autoptr(GVariant) watcher = g_dbus_connection_call_sync(
        agent.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
    ASSERT_TRUE(watcher) << failure->message;
    std::optional<std::string> watchName;
    g_autoptr(GVariantIter) names = nullptr;
    g_variant_get(watcher, "(as)", &names);
    for (const gchar* name = nullptr; g_variant_iter_next(names, "&s", &name);) {
        g_autoptr(GVariant) pid = g_dbus_connection_call_sync(
            agent.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        guint32 number = 0;
        if (pid != nullptr) g_variant_get(pid, "(u)", &number);
        if (name[0] == ':' && static_cast<pid_t>(number) == watch.pid()) watchName = name;
    }
    ASSERT_TRUE(watchName) << "watch is not on the bus";
    g_autoptr(GVariant) pinged =
        g_dbus_connection_call_sync(agent.get(), watchName->c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 60'000, nullptr, &failure);
    ASSERT_TRUE(pinged) << failure->message;
    EXPECT_LT(peakResidentKiB(watch.pid()) - started, kMostGrowthKiB) << "KiB gathered";

    RunResult watched = watch.finish();
    EXPECT_TRUE(watched.exited && watched.status == 1) << describe(watched).substr(0, 2000);
    // Every event up to a point, in order, and none after it.
    std::istringstream lines(watched.standardOutput);
    int written = 0;
    for (std::string line; std::getline(lines, line);) {
        ++written;
        ASSERT_EQ(line, "{\"event\": \"shown\", \"id\": " + std::to_string(written) +
                            ", \"group\": \"stalled\", \"action\": null}");
    }
    EXPECT_GT(written, 0);
    EXPECT_EQ(watched.standardError, "wrenly-centre: left out the last " + std::to_string(kEvents - written) +
                                         " events: the reader of standard output fell more than 1 MiB behind\n");
    EXPECT_LT(watched.peakResidentKiB - started, kMostGrowthKiB) << "KiB gathered, to its end";
}

// The options of a run are compared with the Notify that the monitor saw on the bus, so the test
// covers what is sent to the server and not how the server draws it.
TEST_F(OutcomeTest, TheServerIsToldHowToShowIt) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string applicationIcon;
        std::map<std::string, std::string> hints;
        std::vector<std::string> actions;
        // In milliseconds, as the notification protocol has it: -timeout 30 becomes 30,000, 0
        // stays 0, and without the option -1 leaves the time to the server.
        std::int32_t expireTimeout;
    };
    // Actions are key and label in turn, and the buttons follow the default pair: "Retry,Ignore"
    // adds button-0 with Retry and button-1 with Ignore. An icon given as a file is also sent as
    // the image-path hint, while a theme's icon name is not.
    const std::vector<Case> cases = {
        {"none of the options", {}, "", {}, {"default", "Dismiss"}, -1},
        {"an image file, critical, two buttons, for 30 s",
         {"-icon", "/usr/share/pixmaps/build.png", "-urgency", "critical", "-actions", "Retry,Ignore", "-timeout",
          "30"},
         "/usr/share/pixmaps/build.png",
         {{"image-path", "'/usr/share/pixmaps/build.png'"}, {"urgency", "byte 0x02"}},
         {"default", "Dismiss", "button-0", "Retry", "button-1", "Ignore"},
         30'000},
        {"a theme's icon, low, until dealt with",
         {"-icon", "dialog-warning", "-urgency", "low", "-timeout", "0"},
         "dialog-warning",
         {{"urgency", "byte 0x00"}},
         {"default", "Dismiss"},
         0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<std::string> arguments = {"-title", testCase.name, "-message", "m"};
        arguments.insert(arguments.end(), testCase.options.begin(), testCase.options.end());
        RunResult posted = desktop->sandbox.notifier(arguments);
        ASSERT_TRUE(posted.exited && posted.status == 0) << describe(posted);
        std::optional<NotifyCall> call;
        for (const NotifyCall& candidate : desktop->stack.monitor().notifyCalls()) {
            // The monitor has kept the calls of the earlier rows too; the title, which is the
            // row's name, picks out this row's.
            if (candidate.summary == testCase.name) call = candidate;
        }
        ASSERT_TRUE(call);
        EXPECT_EQ(call->applicationIcon, testCase.applicationIcon);
        std::map<std::string, std::string> hints = call->hints;
        hints.erase("sender-pid");  // the server's own business
        // Compared as a whole, so a hint that no option asked for, such as an urgency in the first
        // row, fails as well.
        EXPECT_EQ(hints, testCase.hints);
        EXPECT_EQ(call->actions, testCase.actions);
        EXPECT_EQ(call->expireTimeout, testCase.expireTimeout);
    }
}

// A click and a dismissal on each server from Debian that the stack runs, as a user makes them.
class OutcomeOnEveryServerTest : public ::testing::TestWithParam<NotificationServerKind> {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test's body from running, so a machine without this server
        // reports a skipped test and not a failure.
        if (std::optional<std::string> missing = DesktopStack::missingProgram(GetParam())) GTEST_SKIP() << *missing;
    }
};

TEST_P(OutcomeOnEveryServerTest, WaitHearsAClickAndADismissal) {
    struct Case {
        const char* name;
        void (*deal)(DesktopStack& stack);
        std::string printed;
    };
    const Case cases[] = {
        {"the default action", [](DesktopStack& stack) { stack.clickDefaultAction(); }, "clicked\n"},
        {"a dismissal", [](DesktopStack& stack) { stack.dismissOnScreen(); }, "dismissed\n"},
    };
    std::unique_ptr<Desktop> shared = startDesktop(GetParam());
    ASSERT_TRUE(shared);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::unique_ptr<DesktopRow> row = nextRow(*shared);
        ASSERT_TRUE(row);
        Sandbox& sandbox = row->sandbox;
        DesktopStack& stack = row->stack;
        Process waiting = sandbox.startNotifier({"-message", "waiting", "-wait", "0"}, StandardInput::nullDevice());
        ASSERT_TRUE(waitUntil([&] { return stack.shownCount() == 1; }, kShownWithin))
            << whyNotShown(*shared, *row, waiting);
        ASSERT_NO_FATAL_FAILURE(testCase.deal(stack));
        RunResult result = waiting.finish();
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        EXPECT_EQ(result.standardOutput, testCase.printed);
        EXPECT_TRUE(waitUntil([&] { return sandbox.listCentre().empty(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, OutcomeOnEveryServerTest,
                         ::testing::Values(NotificationServerKind::dunst, NotificationServerKind::xfce4Notifyd),
                         [](const ::testing::TestParamInfo<NotificationServerKind>& info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so the hyphen of xfce4-notifyd becomes an underscore.
                             return info.param == NotificationServerKind::dunst ? "dunst" : "xfce4_notifyd";
                         });

TEST(OutcomeWithoutBusTest, WatchWithoutASessionBusSaysSoOnOneLine) {
    // A bare sandbox without a desktop stack, so there is no session bus for watch to connect to.
    Sandbox sandbox;
    RunResult watched = sandbox.centre({"watch"});
    EXPECT_TRUE(watched.exited && watched.status == 1) << describe(watched);
    EXPECT_EQ(watched.standardOutput, "");
    // Exactly one newline means that the message stays on one line and that no library adds a
    // warning of its own.
    EXPECT_EQ(std::count(watched.standardError.begin(), watched.standardError.end(), '\n'), 1) << describe(watched);
    EXPECT_TRUE(watched.standardError.starts_with("wrenly-centre: no session bus")) << describe(watched);
}

}  // namespace
}  // namespace wrenly::test

// Deliveries that fail on a real desktop: a run that ends with status 1 leaves the centre and the
// screen as they were, and neither a failed run nor a killed agent leaves on the screen something
// that nothing can act on.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "tests/e2e/desktop_stack.hpp"
#include "tests/e2e/scripted_notification_server.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Past the agent's own wait for the server (8 s), after which the tool hears that it failed.
constexpr milliseconds kLaterThanTheToolWaits{9'000};
// Only stops a test that would otherwise hang: a late answer comes after kLaterThanTheToolWaits.
constexpr seconds kLateAnswerGuard{30};

// The fixture gives its tests a helper that swaps the running notification server for a scripted
// one, so that a test decides when and how a Notify is answered.
class FailedDeliveryTest : public DunstDesktopTest {
protected:
    // The desktop's server stopped, and one that the test scripts in its place.
    static std::unique_ptr<ScriptedNotificationServer> scriptTheServer(Desktop& desktop) {
        // The desktop's own server goes first, because the scripted one takes its place on the
        // same session bus.
        desktop.stack.stopNotificationServer();
        auto server = std::make_unique<ScriptedNotificationServer>();
        std::string error;
        // The address comes from the sandbox's environment, so the scripted server joins the bus
        // that the runs under test use. If it can't start, the test is marked as failed and null
        // is returned; a caller has to assert the pointer before using it.
        if (!server->start(desktop.sandbox.environment().get("DBUS_SESSION_BUS_ADDRESS").value_or(""), error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return server;
    }
};

std::vector<std::string> centreTitles(const Sandbox& sandbox) {
    std::vector<std::string> titles;
    // An entry without a title counts as an empty string instead of being dropped, so a comparison
    // with the expected titles also catches an entry too many.
    for (const auto& notification : sandbox.listCentre()) titles.push_back(notification.value("title", ""));
    return titles;
}

// A first delivery succeeds into the group "keep", then the server is made to fail and a second
// one goes into the same group. Had the second succeeded it would have replaced the first, so
// finding "Earlier" afterwards shows that the replacement was not carried out, or was undone.
TEST_F(FailedDeliveryTest, AFailedDeliveryLeavesItsGroupInTheCentreAndOnTheScreen) {
    enum class Server { diesAtStart, refuses, answersLate };
    struct Case {
        const char* name;
        Server server;
    };
    const Case cases[] = {
        {"a server that the bus starts and that dies (over SSH), the desktop required", Server::diesAtStart},
        {"a server that refuses it", Server::refuses},
        {"a server that answers after the tool gave up", Server::answersLate},
    };
    // A case gets a desktop of its own, since it replaces the server and, in the first case,
    // changes the environment as well.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::unique_ptr<Desktop> desktop = startDesktop();
        ASSERT_TRUE(desktop);
        Environment& environment = desktop->sandbox.environment();
        std::unique_ptr<ScriptedNotificationServer> server;
        if (testCase.server == Server::diesAtStart) {
            desktop->stack.stopNotificationServer();
            std::string error;
            // The shell that the bus starts as the server sends itself a TRAP signal ($$ is its
            // own process id), so it dies before it can take the server's name.
            ASSERT_TRUE(desktop->stack.makeNotificationServerActivatable("kill -TRAP $$", error)) << error;
            environment.unset("DISPLAY");
            // With the server stopped nothing can show this delivery, so it is put into the centre
            // alone.
            inTheCentreAlone(desktop->sandbox, [&] {
                return desktop->sandbox.notifierSucceeding({"-title", "Earlier", "-group", "keep", "-message", "a"});
            });
            // Set after the earlier delivery, which had to succeed without a screen. The
            // environment is held by reference, so the change reaches the next run of the tool.
            environment.set("WRENLY_PRESENTER", "freedesktop");
        } else {
            server = scriptTheServer(*desktop);
            ASSERT_TRUE(server);
            desktop->sandbox.notifierSucceeding({"-title", "Earlier", "-group", "keep", "-message", "a"});
            // Makes sure that the earlier notification is on the scripted screen before the
            // server's manner of answering changes.
            ASSERT_EQ(server->shownSummaries(), std::vector<std::string>{"Earlier"});
            server->answerNotify(testCase.server == Server::refuses ? ScriptedNotificationServer::Answer::refusal
                                                                    : ScriptedNotificationServer::Answer::late,
                                 kLaterThanTheToolWaits);
        }
        // Taken before the failing delivery, so that its late answer can be told from the answers
        // already given. Without a scripted server the count stays 0 and is not used.
        size_t answered = server ? server->notifiesAnswered() : 0;

        RunResult failed = desktop->sandbox.notifier({"-title", "Later", "-group", "keep", "-message", "b"});
        EXPECT_TRUE(failed.exited && failed.status == 1) << describe(failed);
        // A delivery that replaces its group's notification would announce the removal here;
        // nothing was replaced, so nothing may be printed.
        EXPECT_EQ(failed.standardOutput, "") << "a removal was announced";
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(failed.standardError);
        ASSERT_TRUE(entries && !entries->empty()) << describe(failed);
        // The last entry is the one checked, so entries logged before the failure do not upset the
        // test.
        EXPECT_TRUE(entries->back().text.starts_with("Cannot show the notification on the desktop: "))
            << describe(failed);
        EXPECT_EQ(centreTitles(desktop->sandbox), std::vector<std::string>{"Earlier"});

        if (testCase.server == Server::answersLate) {
            // The server shows the failed delivery at last, in place of the earlier one: it is shown again.
            server->answerNotify(ScriptedNotificationServer::Answer::atOnce);
            // Without this wait the check below could pass before the late notification had
            // reached the screen. The comparison is "greater than", not "one more", because
            // showing the earlier one again is itself a Notify that may already have been
            // answered.
            ASSERT_TRUE(waitUntil([&] { return server->notifiesAnswered() > answered; }, kLateAnswerGuard));
        }
        // The case whose server dies at its start has no scripted screen to ask.
        if (server) {
            EXPECT_TRUE(waitUntil([&] { return server->shownSummaries() == std::vector<std::string>{"Earlier"}; }))
                << "on screen: " << testing::PrintToString(server->shownSummaries());
        }
    }
}

// Several deliveries are given up while the server still holds their Notify calls. Their ids
// become known with the late answers, so the notifications can be taken off the screen only after
// the runs themselves have ended.
TEST_F(FailedDeliveryTest, RunsThatTheServerAnswersTooLateForLeaveNothingOnTheScreen) {
    constexpr int kRuns = 5;
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    std::unique_ptr<ScriptedNotificationServer> server = scriptTheServer(*desktop);
    ASSERT_TRUE(server);
    server->answerNotify(ScriptedNotificationServer::Answer::late, kLaterThanTheToolWaits);

    // The runs are all started before the first is finished, so their waits overlap instead of
    // adding up. They have no group, so none of them replaces another.
    std::vector<Process> runs;
    for (int run = 0; run < kRuns; ++run) {
        runs.push_back(desktop->sandbox.startNotifier({"-title", "Late " + std::to_string(run), "-message", "m"},
                                                      StandardInput::nullDevice()));
    }
    for (Process& run : runs) {
        RunResult result = run.finish();
        EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
    }
    EXPECT_TRUE(desktop->sandbox.listCentre().empty());

    // An empty screen proves nothing until the last of the five late answers has been given, hence
    // the exact count before the check.
    ASSERT_TRUE(waitUntil([&] { return server->notifiesAnswered() == kRuns; }, kLateAnswerGuard));
    EXPECT_TRUE(waitUntil([&] { return server->shownSummaries().empty(); }))
        << "left on screen: " << testing::PrintToString(server->shownSummaries());
}

// The screen and the centre are made to disagree while no agent runs: the notification is gone
// from the centre but still shown. The next delivery starts an agent, which has to notice the
// leftover and close it.
TEST_F(FailedDeliveryTest, ANewAgentTakesOffTheScreenWhatLeftTheCentreWhileNoAgentRan) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    desktop->sandbox.notifierSucceeding({"-title", "Removed meanwhile", "-message", "a"});
    ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; }));

    // The agent dies; a removal that does not reach the desktop takes the notification out of the centre.
    std::optional<pid_t> agent = desktop->stack.ownerPid(kAgentBusName);
    ASSERT_TRUE(agent);
    // SIGKILL can't be caught, so the agent has no chance to tidy the screen or save anything on
    // its way out.
    kill(*agent, SIGKILL);
    // The removal below must not find the old agent still on the bus, so the name has to be
    // released first.
    ASSERT_TRUE(waitUntil([&] { return !desktop->stack.hasOwner(kAgentBusName); }));
    RunResult removed = inTheCentreAlone(desktop->sandbox, [&] { return desktop->sandbox.centre({"remove", "ALL"}); });
    ASSERT_TRUE(removed.exited && removed.status == 0) << describe(removed);
    // The leftover is still on the screen, which is the state that the new agent is to repair.
    ASSERT_EQ(desktop->stack.displayedCount(), 1u);

    desktop->sandbox.notifierSucceeding({"-title", "Next", "-message", "starts a new agent"});
    // A displayed count of 1 is not enough, since the leftover alone gives it too. One
    // notification shown and one in the server's history means that the old one was closed and the
    // new one stands.
    EXPECT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1 && desktop->stack.history().size() == 1; }))
        << desktop->stack.displayedCount() << " shown";
}

}  // namespace
}  // namespace wrenly::test

// The agent's states, driven through its interfaces: a fake notification server that the test
// answers, an in-memory store, and recorded sounds and clicks. No display and no bus.

#include "agent/notification_agent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_service.hpp"
#include "system/glib_handles.hpp"
#include "tests/agent/fake_notification_server.hpp"
#include "tests/agent/memory_notification_store.hpp"
#include "tests/agent/recording_click_launcher.hpp"
#include "tests/agent/recording_sound.hpp"

namespace wrenly {
namespace {

using std::chrono::milliseconds;
using test::FakeNotificationServer;

// Kept short because the tests wait it out in real time: with 20 ms here, kWellPastIdleTime comes
// to 200 ms for each check that nothing ends.
constexpr milliseconds kIdleTime{20};
// Long enough past the idle time that an idle timer would have run; a bound, not a measure.
constexpr milliseconds kWellPastIdleTime = kIdleTime * 10;
// Only stops a test that would otherwise hang.
constexpr milliseconds kGuard{10'000};

// These are the reasons that a test passes to closeNotificationBySelf. The tests expect the
// dismissal alone to take an unclicked notification out of the store; with the others it stays and
// loses only its recorded copy.
constexpr std::uint32_t kExpired = 1;
constexpr std::uint32_t kDismissed = 2;
constexpr std::uint32_t kClosedByCall = 3;
constexpr std::uint32_t kUndefined = 4;

// The test's own main context as the thread default, so that the agent's timers run only while
// the test iterates it.
class ScopedMainContext {
public:
    // Sources attached to the thread-default context end up here from now on, so anything that is
    // to be driven by a test has to be created after this object.
    ScopedMainContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    // GLib wants the context popped on the thread that pushed it, and while it is still the
    // topmost one. The pop comes before the unref, so that the reference taken at creation is
    // given up last.
    ~ScopedMainContext() {
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    // A copy would pop and unref the same context a second time.
    ScopedMainContext(const ScopedMainContext&) = delete;
    ScopedMainContext& operator=(const ScopedMainContext&) = delete;

    GMainContext* get() const { return m_context; }

private:
    GMainContext* m_context;
};

// What the callback of one present call has left behind. The failure starts out as `failed`, so it
// tells something only once `answered` is true; a test that checks for a pending reply looks at
// `answered`.
struct PresentReply {
    bool answered = false;
    std::optional<std::uint32_t> serverIdentifier;
    PresentFailure failure = PresentFailure::failed;
    std::string error;
};

// Wires a real NotificationAgent to a store, a server, a sound player and a click launcher that
// are all played by the test. Nothing is answered unless the test does it, except the release of
// the bus name, which the fixture answers by default. The store and the agent are told separately:
// changing the store does not reach the agent, so a removal by the tool is played as
// removeFromStore followed by withdraw.
class NotificationAgentTest : public testing::Test {
protected:
    // Gives the centre's id, which the memory store counts up from 1. A copy passed here is in the
    // store without the agent having shown it, which is how the tests play a notification left on
    // screen by an earlier agent.
    std::int64_t storeNotification(std::optional<ServerCopy> serverCopy = std::nullopt,
                                   std::optional<std::string> sound = std::nullopt) {
        Notification notification;
        notification.sender = "org.example.Sender";
        notification.title = "Title";
        notification.soundName = std::move(sound);
        notification.serverCopy = std::move(serverCopy);
        std::string error;
        EXPECT_TRUE(m_store.insertNotification(notification, error)) << error;
        return *notification.identifier;
    }

    // `set` runs before the insertion, because the store keeps a copy of the notification: what is
    // changed in the object afterwards would not reach it.
    std::int64_t storeNotificationWith(const std::function<void(Notification&)>& set) {
        Notification notification;
        notification.sender = "org.example.Sender";
        notification.title = "Title";
        set(notification);
        std::string error;
        EXPECT_TRUE(m_store.insertNotification(notification, error)) << error;
        return *notification.identifier;
    }

    // A group is no more than the same text under kGroupKey. The store does not tie its members
    // together, so a test that presents into a group lists the replaced notifications itself.
    std::int64_t storeInGroup(const std::string& group, std::optional<ServerCopy> serverCopy = std::nullopt) {
        return storeNotificationWith([&](Notification& notification) {
            notification.userInfo[kGroupKey] = group;
            notification.serverCopy = serverCopy;
        });
    }

    /// Takes the notifications out of the store, as a run of the tool does before it tells the agent.
    void removeFromStore(const std::vector<std::int64_t>& identifiers) {
        std::string error;
        // For a notification with a recorded copy, the removal moves that copy to the store's left
        // copies, from which takeLeftCopies can still hand it out. The ASSERT leaves this helper
        // only, not the test that called it.
        for (std::int64_t identifier : identifiers) ASSERT_TRUE(m_store.removeNotification(identifier, error)) << error;
    }

    /// The agent's answer to a withdrawal: none yet, or the refusal (empty: done).
    std::shared_ptr<std::optional<std::string>> withdraw(const std::vector<std::int64_t>& removed) {
        // Shared with the callback, because the reply may come long after this helper has
        // returned, and even after the test has dropped its own pointer.
        auto answer = std::make_shared<std::optional<std::string>>();
        m_agent.withdraw(removed, [answer](const std::string& refusal) { *answer = refusal; });
        return answer;
    }

    /// Starts recording the agent's events.
    void recordEvents() {
        // What happened before this call is not recorded, so tests call it after the set-up whose
        // events they do not want to compare. The sink stays on until the fixture goes, also
        // through the later rounds of a loop over cases.
        m_agent.setEventSink([this](const CentreEvent& event) { m_events.push_back(event); });
    }

    // `replaced` holds the centre's ids of the notifications whose place this one is to take, not
    // the server's ids. The reply is shared with the callback, as it usually comes only when the
    // test answers the Notify.
    std::shared_ptr<PresentReply> present(std::int64_t identifier, const std::vector<std::int64_t>& replaced = {}) {
        auto reply = std::make_shared<PresentReply>();
        m_agent.present(identifier, replaced, [reply](const PresentResult& result) {
            reply->answered = true;
            reply->serverIdentifier = result.serverIdentifier;
            reply->failure = result.failure;
            reply->error = result.error;
        });
        return reply;
    }

    /// Presents the notification and has the server show it under `serverIdentifier`.
    void showAs(std::int64_t identifier, std::uint32_t serverIdentifier) {
        // The server fake answers its oldest pending Notify, so this shows the right notification
        // only while no earlier Notify waits for an answer.
        present(identifier);
        m_server.answerNotify(serverIdentifier);
    }

    // Gives none both for a notification that is not in the store and for one without a copy.
    // Tests that must tell the two apart also ask m_store.notification.
    std::optional<ServerCopy> storedServerCopy(std::int64_t identifier) const {
        std::optional<Notification> stored = m_store.notification(identifier);
        return stored ? stored->serverCopy : std::nullopt;
    }
    std::optional<std::uint32_t> storedServerIdentifier(std::int64_t identifier) const {
        std::optional<ServerCopy> copy = storedServerCopy(identifier);
        return copy ? std::optional(copy->identifier) : std::nullopt;
    }

    /// Runs the agent's event loop until the condition holds or `limit` has passed.
    void runUntil(milliseconds limit, const std::function<bool()>& condition) {
        bool expired = false;
        // The loop below blocks in each iteration, so it needs a source that wakes it when nothing
        // else happens. Its callback writes to `expired` on this stack frame, so the guard must
        // not outlive the call.
        GSourcePtr guard(g_timeout_source_new(static_cast<guint>(limit.count())));
        g_source_set_callback(
            guard.get(),
            [](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        // The condition is checked before each iteration: when it holds already, the loop is not
        // run at all, and sources that are ready stay waiting.
        g_source_attach(guard.get(), m_context.get());
        while (!expired && !condition()) g_main_context_iteration(m_context.get(), TRUE);
    }

    /// Runs the agent's event loop until it asks to end or `limit` has passed.
    void runUntilEndRequest(milliseconds limit) {
        // End requests are kept, so once one was made this returns at once. When none is expected,
        // the whole limit passes, and the test then checks that the list is still empty.
        runUntil(limit, [&] { return !m_endRequests.empty(); });
    }

    /// Runs the event loop until the agent gives up its bus name, or `limit` has passed; the test
    /// answers for the bus.
    void runUntilNameRelease(milliseconds limit) {
        // The answers stay held back after this returns, for the rest of the test; from here on
        // they are given by answerNameRelease alone.
        m_busAnswersNameRelease = false;
        runUntil(limit, [&] { return !m_nameReleases.empty(); });
    }

    // The bus answers from the event loop, unless the test holds the answer back.
    void releaseName(std::function<void()> released) {
        if (!m_busAnswersNameRelease) {
            m_nameReleases.push_back(std::move(released));
            return;
        }
        // Going through an idle source means that `released` cannot run before the agent's own
        // call has returned, and that it runs only while the test iterates the loop.
        GSource* answer = g_idle_source_new();
        // The C callback gets a single pointer, so the function moves to the heap. The destroy
        // notification deletes it when the source goes, whether it was dispatched or the context
        // ended first.
        g_source_set_callback(
            answer,
            [](gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(released)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(answer, m_context.get());
        // The context has held its own reference since the attach, so the one from the creation
        // can go.
        g_source_unref(answer);
    }

    void answerNameRelease() {
        // The list is emptied before the calls, so that a callback that asks for another release
        // adds to a fresh list instead of the one being walked.
        std::vector<std::function<void()>> released = std::exchange(m_nameReleases, {});
        for (auto& answer : released) answer();
    }

    // Declared first, so that it is the thread default before the agent is built and is popped
    // only after the agent and the fakes have been destroyed.
    ScopedMainContext m_context;
    test::MemoryNotificationStore m_store;
    FakeNotificationServer m_server;
    test::RecordingSound m_sound;
    test::RecordingClickLauncher m_clicks;
    // Every request is kept, not just the latest. Tests compare the whole list, so an agent that
    // asked to end twice would fail them as well.
    std::vector<ExitStatus> m_endRequests;
    std::vector<CentreEvent> m_events;
    std::vector<std::function<void()>> m_nameReleases;  // the bus's answers, not given yet
    bool m_busAnswersNameRelease = true;
    // Declared last, because it is handed the members above and its callbacks write to them: it is
    // built after them and destroyed before them.
    NotificationAgent m_agent{m_store,
                              m_server,
                              m_sound,
                              m_clicks,
                              kIdleTime,
                              [this](std::function<void()> released) { releaseName(std::move(released)); },
                              [this](ExitStatus status) { m_endRequests.push_back(status); }};
};

// The Notify goes out within the present call, without a turn of the event loop, while the reply
// waits until the server has told its id.
TEST_F(NotificationAgentTest, PresentShowsTheNotificationAndRecordsTheServersId) {
    std::int64_t identifier = storeNotification();

    std::shared_ptr<PresentReply> reply = present(identifier);
    ASSERT_EQ(m_server.notifyCalls().size(), 1u);
    EXPECT_EQ(m_server.notifyCalls()[0].identifier, identifier);
    EXPECT_EQ(m_server.notifyCalls()[0].replacing, std::nullopt);
    EXPECT_FALSE(reply->answered) << "answered before the server showed it";

    m_server.answerNotify(41);
    EXPECT_TRUE(reply->answered);
    EXPECT_EQ(reply->serverIdentifier, 41u);
    EXPECT_EQ(reply->error, "");
    // With the instance that gave the id: another server gives it to another notification.
    EXPECT_EQ(storedServerCopy(identifier), FakeNotificationServer::copy(41));
}

TEST_F(NotificationAgentTest, PlaysTheSoundOnlyWhenTheServerPlaysNone) {
    struct Case {
        const char* name;
        std::optional<std::string> sound;
        bool serverPlaysSound;
        std::vector<std::string> played;
    };
    // The last two cases both expect silence, but for different reasons: in one the server plays
    // the sound itself, in the other no sound was asked for and the server would not have played
    // one.
    const Case cases[] = {
        {"theme sound, server without sounds", "message-new-instant", false, {"message-new-instant"}},
        {"sound file, server without sounds", "/usr/share/sounds/ping.oga", false, {"/usr/share/sounds/ping.oga"}},
        {"theme sound, server that plays it", "message-new-instant", true, {}},
        {"no sound", std::nullopt, false, {}},
    };
    // Each case gets a server id of its own, because the notifications of the earlier cases stay
    // shown through the loop.
    std::uint32_t serverIdentifier = 1;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        m_server.setPlaysSound(testCase.serverPlaysSound);
        showAs(storeNotification(std::nullopt, testCase.sound), serverIdentifier++);
        // Each case lists its own sounds alone, so this comparison also relies on takePlayed
        // leaving nothing over for the next round.
        EXPECT_EQ(m_sound.takePlayed(), testCase.played);
    }
}

TEST_F(NotificationAgentTest, PresentOfANotificationTheStoreDoesNotHoldIsAnError) {
    std::shared_ptr<PresentReply> reply = present(99);

    // The tool decides: if its own store still holds it, the agent reads another one.
    EXPECT_TRUE(reply->answered);
    EXPECT_EQ(reply->serverIdentifier, std::nullopt);
    EXPECT_EQ(reply->failure, PresentFailure::notInCentre);
    // The space after the number is part of the check: without it, a message about notification
    // 990 would pass too.
    EXPECT_NE(reply->error.find("notification 99 "), std::string::npos) << reply->error;
    EXPECT_TRUE(m_server.notifyCalls().empty());
}

TEST_F(NotificationAgentTest, PresentFailsWithTheStoresError) {
    std::int64_t identifier = storeNotification();
    // Set only after the insertion, since failWith makes every later store operation fail, the
    // insertion included.
    m_store.failWith("disk I/O error");

    std::shared_ptr<PresentReply> reply = present(identifier);

    EXPECT_TRUE(reply->answered);
    EXPECT_EQ(reply->serverIdentifier, std::nullopt);
    EXPECT_EQ(reply->error, "disk I/O error");
    EXPECT_TRUE(m_server.notifyCalls().empty());
}

TEST_F(NotificationAgentTest, RefusedNotifyFailsThePresentAndKeepsTheCopyThatStillShowsIt) {
    // Copy 17 is in the store but was never shown by this agent, so the agent can learn of it only
    // by reading the notification.
    std::int64_t identifier = storeNotification(FakeNotificationServer::copy(17));

    std::shared_ptr<PresentReply> reply = present(identifier);
    ASSERT_EQ(m_server.notifyCalls().size(), 1u);
    EXPECT_EQ(m_server.notifyCalls()[0].replacing, FakeNotificationServer::copy(17));
    m_server.refuseNotify("the notification server refused to show it: no");

    EXPECT_TRUE(reply->answered);
    EXPECT_EQ(reply->serverIdentifier, std::nullopt);
    EXPECT_EQ(reply->error, "the notification server refused to show it: no");
    // Nothing changed on the screen: once it leaves the centre, its copy still leaves the screen.
    EXPECT_EQ(storedServerIdentifier(identifier), 17u);
}

TEST_F(NotificationAgentTest, PresentingAgainReplacesTheShownCopy) {
    std::int64_t identifier = storeNotification();
    showAs(identifier, 5);

    present(identifier);
    ASSERT_EQ(m_server.notifyCalls().size(), 2u);
    EXPECT_EQ(m_server.notifyCalls()[1].replacing, FakeNotificationServer::copy(5));
    // A server may show the replacement under a new id: the old one is no longer this agent's.
    m_server.answerNotify(6);
    // The old id 5 is dismissed after the copy has moved to 6. If 5 still led to this
    // notification, the dismissal would take it out of the store, and the check below would find
    // no id at all.
    m_server.closeNotificationBySelf(5, kDismissed);

    EXPECT_EQ(storedServerIdentifier(identifier), 6u);
}

TEST_F(NotificationAgentTest, WithdrawClosesWhatIsShownAndRepliesOnceEveryCloseIsAnswered) {
    std::int64_t first = storeNotification();
    std::int64_t second = storeNotification();
    std::int64_t notShown = storeNotification();
    showAs(first, 11);
    showAs(second, 12);

    removeFromStore({first, notShown, second});
    auto replied = withdraw({first, notShown, second});
    // Three ids give two closes, in the order in which the ids were passed: the one in the middle
    // has no copy and must not hold up the reply.
    EXPECT_EQ(m_server.closeCalls(), (std::vector<std::uint32_t>{11, 12}));
    EXPECT_FALSE(*replied);

    m_server.answerClose();
    EXPECT_FALSE(*replied) << "replied before the second close was answered";
    // A close that the server could not carry out counts as answered. The withdrawal still ends
    // with the empty text, which means done, since there is nothing left to wait for.
    m_server.answerClose("the notification server did not close it: gone");
    EXPECT_EQ(*replied, "");
}

TEST_F(NotificationAgentTest, WithdrawOfNothingShownRepliesAtOnce) {
    std::int64_t identifier = storeNotification();

    removeFromStore({identifier});
    // Neither a notification without a copy nor the id 99, which the store never gave out, may
    // leave the caller waiting for a close that is never sent.
    auto replied = withdraw({identifier, 99});

    EXPECT_EQ(*replied, "");
    EXPECT_TRUE(m_server.closeCalls().empty());
}

TEST_F(NotificationAgentTest, NotificationRemovedWhileItsNotifyIsPendingIsClosedOnceShown) {
    std::int64_t identifier = storeNotification();
    std::shared_ptr<PresentReply> reply = present(identifier);

    std::string error;
    ASSERT_TRUE(m_store.removeNotification(identifier, error)) << error;
    // This looks at whether the optional is set, not at its text: the withdrawal is answered at
    // once, although the copy is about to appear and will have to be closed later.
    EXPECT_TRUE(*withdraw({identifier}));
    EXPECT_TRUE(m_server.closeCalls().empty()) << "closed before the server told its id";

    m_server.answerNotify(30);
    // Not a server id for a copy that is about to leave the screen.
    EXPECT_TRUE(reply->answered);
    EXPECT_EQ(reply->serverIdentifier, std::nullopt);
    EXPECT_EQ(reply->failure, PresentFailure::notInCentre);
    ASSERT_EQ(m_server.closeCalls(), (std::vector<std::uint32_t>{30}));

    m_server.answerClose();
    // The loop reaches an end request only when the agent has nothing pending and nothing shown,
    // so this proves that copy 30 was struck off after its close.
    runUntilEndRequest(kGuard);
    EXPECT_EQ(m_endRequests, (std::vector<ExitStatus>{ExitStatus::success})) << "the closed one still counts as shown";
}

TEST_F(NotificationAgentTest, ClickStartsTheToolForThatNotificationAndItsCloseIsNoDismissal) {
    std::int64_t other = storeNotification();
    std::int64_t clicked = storeNotification();
    showAs(other, 7);
    showAs(clicked, 8);

    m_server.invokeAction(8);
    EXPECT_EQ(m_clicks.launched(), (std::vector<std::int64_t>{clicked}));

    // This is the same reason that removes a notification nobody clicked. The click before it
    // changes the outcome: the copy is forgotten, but the notification stays for the tool's run.
    m_server.closeNotificationBySelf(8, kDismissed);
    // The tool removes it when it handles the click; a dismissal would have removed it here.
    ASSERT_TRUE(m_store.notification(clicked));
    EXPECT_EQ(storedServerIdentifier(clicked), std::nullopt);
    EXPECT_EQ(storedServerIdentifier(other), 7u);
}

TEST_F(NotificationAgentTest, ActionOnAnotherProgramsNotificationIsIgnored) {
    std::int64_t identifier = storeNotification();
    showAs(identifier, 7);

    // The server never gave the id 70 to this agent. Signals that carry it may start no tool and
    // change nothing in the store, even with the dismissal reason.
    m_server.invokeAction(70);
    m_server.closeNotificationBySelf(70, kDismissed);

    EXPECT_TRUE(m_clicks.launched().empty());
    EXPECT_EQ(storedServerIdentifier(identifier), 7u);
}

TEST_F(NotificationAgentTest, ServerClosingANotificationRemovesItOnlyWhenTheUserDismissedIt) {
    struct Case {
        const char* name;
        std::uint32_t reason;
        bool stays;
    };
    // In the three cases where the notification stays in the centre, its recorded copy still has
    // to go, because the server has taken it off the screen either way.
    const Case cases[] = {
        {"expired", kExpired, true},
        {"dismissed by the user", kDismissed, false},
        {"closed by a CloseNotification call", kClosedByCall, true},
        {"reason undefined", kUndefined, true},
    };
    std::uint32_t serverIdentifier = 1;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::int64_t identifier = storeNotification();
        showAs(identifier, serverIdentifier);

        m_server.closeNotificationBySelf(serverIdentifier, testCase.reason);

        std::optional<Notification> stored = m_store.notification(identifier);
        EXPECT_EQ(stored.has_value(), testCase.stays);
        if (stored) {
            EXPECT_EQ(stored->serverCopy, std::nullopt);
        }
        ++serverIdentifier;
    }
}

TEST_F(NotificationAgentTest, ServerLeavingClearsWhatItShowedAndANewServerShowsAnew) {
    std::int64_t first = storeNotification();
    std::int64_t second = storeNotification();
    showAs(first, 3);
    showAs(second, 4);

    m_server.leaveBus();
    EXPECT_EQ(storedServerIdentifier(first), std::nullopt);
    EXPECT_EQ(storedServerIdentifier(second), std::nullopt);
    // Its ids mean nothing now: a new server may give them to other programs' notifications.
    m_server.closeNotificationBySelf(3, kDismissed);
    // The dismissal of id 3 came after the server had left, so it must not reach the first
    // notification, which had that id before.
    EXPECT_TRUE(m_store.notification(first));

    // The same number 3 is given out again, now by a server that starts afresh. The notification
    // has to be asked for without a copy to replace, and a click on 3 must lead to it once more.
    showAs(first, 3);
    EXPECT_EQ(m_server.notifyCalls().back().replacing, std::nullopt);
    EXPECT_EQ(storedServerIdentifier(first), 3u);
    m_server.invokeAction(3);
    EXPECT_EQ(m_clicks.launched(), (std::vector<std::int64_t>{first}));
}

TEST_F(NotificationAgentTest, NothingCountsAsShownOnceTheServerLeft) {
    showAs(storeNotification(), 3);

    m_server.leaveBus();
    // If the notification still counted as shown, the agent would stay, the guard would end the
    // wait and the list would be empty.
    runUntilEndRequest(kGuard);

    EXPECT_EQ(m_endRequests, (std::vector<ExitStatus>{ExitStatus::success}));
}

TEST_F(NotificationAgentTest, ItsOwnBusConnectionClosingEndsTheAgentWithAFailureAndKeepsTheCopies) {
    std::int64_t identifier = storeNotification();
    showAs(identifier, 3);

    // The order matters. A server that vanishes normally clears the recorded copies, but after the
    // agent's own connection has closed, the same signal must leave them in the store.
    m_agent.busConnectionClosed();
    // The watch of the server's name ends with the connection, too: the server still shows it.
    m_server.leaveBus();

    // The event loop is not run in this test, so the request has to come from within the calls
    // themselves and not after an idle time.
    EXPECT_EQ(m_endRequests, (std::vector<ExitStatus>{ExitStatus::failure}));
    EXPECT_EQ(storedServerCopy(identifier), FakeNotificationServer::copy(3)) << "the next agent cannot take it over";
}

TEST_F(NotificationAgentTest, EndsAfterTheIdleTimeWithNothingToShow) {
    m_agent.showStoredNotifications();
    runUntilEndRequest(kGuard);

    EXPECT_EQ(m_endRequests, (std::vector<ExitStatus>{ExitStatus::success}));
}

TEST_F(NotificationAgentTest, StaysWhenIdleWhenAskedToButStillStopsWhenAsked) {
    m_agent.stayWhenIdle();
    m_agent.showStoredNotifications();
    // Here the limit is meant to pass in full: 200 ms without an end request, ten times the idle
    // time after which the agent would otherwise leave.
    runUntilEndRequest(kWellPastIdleTime);
    EXPECT_TRUE(m_endRequests.empty()) << "ended after the idle time";

    m_agent.stop();
    // The loop has to run again after the stop, since the fixture answers a release of the bus
    // name only from there.
    runUntilEndRequest(kGuard);
    EXPECT_EQ(m_endRequests, (std::vector<ExitStatus>{ExitStatus::success}));
}

// One agent goes through three states: a Notify without an answer, a shown notification, and
// neither. End requests are never cleared, so one that came too early in either of the first two
// waits would still be seen.
TEST_F(NotificationAgentTest, StaysWhileANotifyIsPendingOrSomethingIsShown) {
    m_agent.showStoredNotifications();
    present(storeNotification());
    runUntilEndRequest(kWellPastIdleTime);
    EXPECT_TRUE(m_endRequests.empty()) << "ended while the server had not answered";

    m_server.answerNotify(9);
    runUntilEndRequest(kWellPastIdleTime);
    EXPECT_TRUE(m_endRequests.empty()) << "ended while a notification was shown";

    m_server.closeNotificationBySelf(9, kExpired);
    runUntilEndRequest(kGuard);
    EXPECT_EQ(m_endRequests, (std::vector<ExitStatus>{ExitStatus::success}));
}

TEST_F(NotificationAgentTest, StaysWhileAClickRuns) {
    showAs(storeNotification(), 9);
    m_server.invokeAction(9);
    // With its copy gone, the notification no longer keeps the agent; from here on, only the tool
    // started by the click does. The click must come first, or this would be a plain dismissal.
    m_server.closeNotificationBySelf(9, kDismissed);

    runUntilEndRequest(kWellPastIdleTime);
    EXPECT_TRUE(m_endRequests.empty()) << "ended while the tool handled a click";

    m_clicks.endOldest();
    runUntilEndRequest(kGuard);
    EXPECT_EQ(m_endRequests, (std::vector<ExitStatus>{ExitStatus::success}));
}

TEST_F(NotificationAgentTest, StartUpShowsAgainWhatAnEarlierAgentLeftOnScreen) {
    std::int64_t first = storeNotification(FakeNotificationServer::copy(11));
    std::int64_t notShown = storeNotification();
    std::int64_t second = storeNotification(FakeNotificationServer::copy(12));

    m_agent.showStoredNotifications();
    // Only the notifications with a recorded copy are asked for again. They come in ascending
    // order of their ids, because the memory store walks a sorted map, so call 0 is for the first
    // and call 1 for the second.
    ASSERT_EQ(m_server.notifyCalls().size(), 2u);
    EXPECT_EQ(m_server.notifyCalls()[0].identifier, first);
    EXPECT_EQ(m_server.notifyCalls()[0].replacing, FakeNotificationServer::copy(11));
    EXPECT_EQ(m_server.notifyCalls()[1].identifier, second);
    EXPECT_EQ(m_server.notifyCalls()[1].replacing, FakeNotificationServer::copy(12));

    // A server that no longer shows the old one shows it anew, under another id.
    m_server.answerNotify(11);
    // The answers go to the calls in order: the first notification keeps its id 11, while the
    // second, recorded as 12, comes back as 21. Clicks must follow the new id.
    m_server.answerNotify(21);
    EXPECT_EQ(storedServerIdentifier(first), 11u);
    EXPECT_EQ(storedServerIdentifier(second), 21u);
    EXPECT_EQ(storedServerIdentifier(notShown), std::nullopt);

    m_server.invokeAction(21);
    EXPECT_EQ(m_clicks.launched(), (std::vector<std::int64_t>{second}));
}

TEST_F(NotificationAgentTest, DeliveryIntoAGroupUpdatesItsShownNotificationInPlace) {
    struct Case {
        const char* name;
        bool shownHere;  // else an earlier agent showed it, and only the store knows its copy
    };
    const Case cases[] = {{"shown by this agent", true}, {"shown by an earlier agent", false}};
    // Each round has its own server id, 5 and then 6, and its own group, named after the case, so
    // nothing left from the first round can satisfy the checks of the second.
    std::uint32_t serverIdentifier = 5;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The group stays in the centre until the delivery that replaces it has been shown.
        std::int64_t old = storeInGroup(
            testCase.name,
            testCase.shownHere ? std::nullopt : std::optional(FakeNotificationServer::copy(serverIdentifier)));
        // In the first case the agent shows the old one itself and knows its copy from the
        // server's answer. In the second the copy was put in the store at the insertion, and the
        // agent has to look it up there.
        if (testCase.shownHere) showAs(old, serverIdentifier);
        std::int64_t replacement = storeInGroup(testCase.name);

        std::shared_ptr<PresentReply> reply = present(replacement, {old});
        ASSERT_EQ(m_server.notifyCalls().back().identifier, replacement);
        EXPECT_EQ(m_server.notifyCalls().back().replacing, FakeNotificationServer::copy(serverIdentifier));
        m_server.answerNotify(serverIdentifier);

        EXPECT_EQ(reply->serverIdentifier, serverIdentifier);
        EXPECT_TRUE(m_server.closeCalls().empty()) << "closed instead of updated in place";
        EXPECT_EQ(storedServerIdentifier(replacement), serverIdentifier);
        // Recording a copy for one notification clears the same copy from any other in the memory
        // store, so this holds once the agent has recorded the copy for the replacement.
        EXPECT_EQ(storedServerCopy(old), std::nullopt) << "the copy is the replacement's alone";
        m_server.invokeAction(serverIdentifier);
        EXPECT_EQ(m_clicks.launched().back(), replacement) << "the click is the replacement's";
        ++serverIdentifier;
    }
}

TEST_F(NotificationAgentTest, ADeliveryIntoAGroupTakesThePlaceOfTheNotificationThatANewAgentShowsAgain) {
    std::int64_t earlier = storeInGroup("g", FakeNotificationServer::copy(5));
    m_agent.showStoredNotifications();
    std::int64_t replacement = storeInGroup("g");

    present(replacement, {earlier});
    // Both Notifies are now unanswered and name copy 5: the first shows the earlier notification
    // again, the second is the delivery that replaces it.
    ASSERT_EQ(m_server.notifyCalls().size(), 2u);
    EXPECT_EQ(m_server.notifyCalls()[1].replacing, FakeNotificationServer::copy(5)) << "shown apart from its group";
    m_server.answerNotify(5);
    // The first answer above belongs to the earlier notification, this one to its replacement. As
    // both carry the id 5, the later one decides whose copy it is and whom a click reaches.
    m_server.answerNotify(5);

    EXPECT_EQ(storedServerIdentifier(replacement), 5u);
    EXPECT_EQ(storedServerCopy(earlier), std::nullopt);
    EXPECT_TRUE(m_server.closeCalls().empty());
    m_server.invokeAction(5);
    EXPECT_EQ(m_clicks.launched(), (std::vector<std::int64_t>{replacement}));
}

TEST_F(NotificationAgentTest, AGroupsOtherShownNotificationsLeaveTheScreenOnlyWhenTheToolWithdrawsThem) {
    std::int64_t first = storeInGroup("g");
    std::int64_t second = storeInGroup("g");
    showAs(first, 5);
    showAs(second, 6);
    std::int64_t replacement = storeInGroup("g");

    std::shared_ptr<PresentReply> reply = present(replacement, {first, second});
    // With several replaced notifications on screen, the delivery takes over the copy of the first
    // one listed, which is 5; copy 6 is left as it is for now.
    EXPECT_EQ(m_server.notifyCalls().back().replacing, FakeNotificationServer::copy(5));
    m_server.answerNotify(5);
    EXPECT_TRUE(reply->answered);
    EXPECT_TRUE(m_server.closeCalls().empty()) << "closed before the delivery was done";

    // The delivery is done: the tool removes the group and tells the agent.
    removeFromStore({first, second});
    withdraw({first, second});
    // Copy 5 shows the replacement by now, so withdrawing its former owner must not close it. Of
    // the two ids withdrawn, only the second still has a copy of its own.
    EXPECT_EQ(m_server.closeCalls(), (std::vector<std::uint32_t>{6}));
}

TEST_F(NotificationAgentTest, CopyOfAServerThatLeftIsForgottenAtStartUpAndShownAnewForADelivery) {
    // A copy is a server's id together with the instance that gave it. This instance differs from
    // kInstance, so the number 4 here is not the 4 that the running server hands out further down.
    const ServerCopy earlierServers = FakeNotificationServer::copy(4, "bus-0 :1.3");
    std::int64_t leftOnScreen = storeNotification(earlierServers);

    m_agent.showStoredNotifications();
    ASSERT_EQ(m_server.notifyCalls().size(), 1u);
    EXPECT_EQ(m_server.notifyCalls()[0].replacing, earlierServers) << "addressed to that server alone";
    m_server.answerReplacedCopyGone();
    EXPECT_EQ(m_server.notifyCalls().size(), 1u) << "shown again, on a server that never showed it";
    EXPECT_EQ(storedServerCopy(leftOnScreen), std::nullopt);
    EXPECT_TRUE(m_store.notification(leftOnScreen)) << "the centre keeps it";

    // A copy that the store still gives for a notification of the group: the server that showed it is gone.
    std::int64_t replaced = storeInGroup("g", earlierServers);
    std::int64_t replacement = storeInGroup("g");
    std::shared_ptr<PresentReply> reply = present(replacement, {replaced});
    EXPECT_EQ(m_server.notifyCalls().back().replacing, earlierServers);
    m_server.answerReplacedCopyGone();
    // The count is one Notify at the start, one for the delivery addressed to the old copy, and a
    // third without a copy to replace. A delivery is tried again because someone waits for it,
    // while the start-up gives up after the first.
    ASSERT_EQ(m_server.notifyCalls().size(), 3u);
    EXPECT_EQ(m_server.notifyCalls().back().replacing, std::nullopt);
    m_server.answerNotify(4);
    EXPECT_EQ(reply->serverIdentifier, 4u);
    EXPECT_TRUE(m_server.closeCalls().empty());
}

TEST_F(NotificationAgentTest, ServerIdIsRecordedBeforeTheAnswer) {
    std::int64_t identifier = storeNotification();
    std::optional<ServerCopy> recordedAtAnswer;
    // The store is read inside the reply. Reading it after answerNotify has returned would not
    // tell whether the record or the reply came first.
    m_agent.present(identifier, {}, [&](const PresentResult&) { recordedAtAnswer = storedServerCopy(identifier); });

    m_server.answerNotify(8);

    EXPECT_EQ(recordedAtAnswer, FakeNotificationServer::copy(8));
}

TEST_F(NotificationAgentTest, ReplacedStoreTakesTheOldStoresNotificationsOffTheScreen) {
    std::int64_t old = storeNotification();
    showAs(old, 5);
    // This Notify stays unanswered while the store is replaced, so its answer later arrives for a
    // notification that the new store has never held.
    std::shared_ptr<PresentReply> pending = present(storeNotification());

    m_store.replaceWithEmptyStore();
    std::int64_t fresh = storeNotification();
    ASSERT_EQ(fresh, old) << "the new store gives the same id to another notification";
    // The agent has not been told of the new store. It has to find out within this call, before it
    // looks up id 1, which now means another notification than the one it shows as copy 5.
    std::shared_ptr<PresentReply> reply = present(fresh);
    EXPECT_EQ(m_server.closeCalls(), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(m_server.notifyCalls().back().replacing, std::nullopt) << "the old store's copy is not the new one's";

    m_server.invokeAction(5);
    EXPECT_TRUE(m_clicks.launched().empty()) << "a click on the old copy ran the new notification";
    // The Notify for the old store answers now: nothing of it goes into the new store.
    m_server.answerNotify(6);
    // The oldest pending Notify is the one for the old store, so the id 6 went to it; the fresh
    // notification still waits and must not have been given that copy.
    EXPECT_EQ(pending->failure, PresentFailure::notInCentre);
    EXPECT_EQ(storedServerCopy(fresh), std::nullopt);
    m_server.answerNotify(7);
    EXPECT_EQ(reply->serverIdentifier, 7u);
    EXPECT_EQ(storedServerIdentifier(fresh), 7u);
}

// A store made anew gives the same ids again: the events name the store as well, and whoever
// follows a notification of the store that left hears that it was removed, the moment the agent
// hears of the new file, without a call or a click.
TEST_F(NotificationAgentTest, TheStoreThatLeavesTakesItsNotificationsWithItAsRemoved) {
    using Kind = CentreEvent::Kind;
    m_store.setIdentity("first store");
    std::int64_t shown = storeNotificationWith([](Notification& n) { n.userInfo[kGroupKey] = "g"; });
    std::int64_t clicked = storeNotification();
    showAs(shown, 1);
    showAs(clicked, 2);
    recordEvents();
    // The click is told before the store goes, so that the replacement finds one notification with
    // its end already told and one without.
    m_server.invokeAction(2);
    EXPECT_EQ(m_events,
              (std::vector<CentreEvent>{{Kind::clicked, clicked, std::nullopt, std::nullopt, "first store"}}));
    m_events.clear();

    // The memory store gives the old identity until followReplacement is called and the new one
    // from then on. The removal must still carry the name of the store in which the notification
    // lived.
    m_store.replaceWithEmptyStore("second store");
    m_agent.storeFileChanged();
    std::optional<std::string> group = "g";
    EXPECT_EQ(m_events, (std::vector<CentreEvent>{{Kind::removed, shown, group, std::nullopt, "first store"}}))
        << "a clicked one was told already";
    // Both copies are closed, that of the clicked one as well: having been told already spares it
    // the event, not the close.
    EXPECT_EQ(m_server.closeCalls(), (std::vector<std::uint32_t>{1, 2}));
    m_events.clear();

    std::int64_t again = storeNotification();
    ASSERT_EQ(again, shown) << "the new store gives the same id again";
    showAs(again, 3);
    // The id is the same as that of the removed one, so only the store's name in the events tells
    // the two notifications apart.
    EXPECT_EQ(m_events, (std::vector<CentreEvent>{{Kind::delivered, again, std::nullopt, std::nullopt, "second store"},
                                                  {Kind::shown, again, std::nullopt, std::nullopt, "second store"}}));
}

// Only a caller on the bus other than the tool names a notification twice in one call; its copy
// is closed once.
TEST_F(NotificationAgentTest, AWithdrawalThatNamesANotificationTwiceClosesItOnce) {
    std::int64_t identifier = storeNotification();
    showAs(identifier, 3);
    removeFromStore({identifier});
    withdraw({identifier, identifier});
    EXPECT_EQ(m_server.closeCalls(), (std::vector<std::uint32_t>{3}));
}

TEST_F(NotificationAgentTest, NoServerIsAFailureOfItsOwn) {
    std::shared_ptr<PresentReply> reply = present(storeNotification());

    m_server.answerNoServer("the notification server did not tell its capabilities: received signal 5");

    // The kind has to differ from the plain `failed` of a refusal, so that the caller can tell the
    // two without reading the text, which is passed on unchanged.
    EXPECT_EQ(reply->failure, PresentFailure::noNotificationServer);
    EXPECT_EQ(reply->error, "the notification server did not tell its capabilities: received signal 5");
}

TEST_F(NotificationAgentTest, IdleEndGivesUpTheNameAndAnswersWhatReachedItFirst) {
    m_agent.showStoredNotifications();
    // Holding the bus's answer back keeps the agent between giving up its name and ending, the one
    // stretch in which a late call can still arrive.
    runUntilNameRelease(kGuard);
    ASSERT_EQ(m_nameReleases.size(), 1u);
    EXPECT_TRUE(m_endRequests.empty()) << "ended while it still owned its name";

    // Sent before the bus took the name away: answered, so that the tool asks the next agent.
    std::shared_ptr<PresentReply> reply = present(storeNotification());
    EXPECT_TRUE(reply->answered);
    EXPECT_EQ(reply->failure, PresentFailure::ending);
    EXPECT_TRUE(m_server.notifyCalls().empty()) << "an ending agent would take the clicks with it";

    answerNameRelease();
    EXPECT_EQ(m_endRequests, (std::vector<ExitStatus>{ExitStatus::success}));
}

TEST_F(NotificationAgentTest, StopWaitsForTheServersAnswerAndRecordsItForTheNextAgent) {
    std::int64_t identifier = storeNotification();
    std::shared_ptr<PresentReply> reply = present(identifier);

    // With the answers held back, the test can give the release while the Notify is still pending.
    // The end then depends on the server's answer alone.
    m_busAnswersNameRelease = false;
    m_agent.stop();
    answerNameRelease();
    EXPECT_TRUE(m_endRequests.empty()) << "ended before the server answered";

    m_server.answerNotify(3);
    EXPECT_EQ(reply->serverIdentifier, 3u);
    EXPECT_EQ(storedServerIdentifier(identifier), 3u);
    // The loop is not run after the answer, so the last thing waited for has to trigger the end
    // request directly.
    EXPECT_EQ(m_endRequests, (std::vector<ExitStatus>{ExitStatus::success}));
}

TEST_F(NotificationAgentTest, ClickThatCannotStartTheToolLetsTheCloseRemoveIt) {
    std::int64_t identifier = storeNotification();
    showAs(identifier, 9);
    m_clicks.failNextLaunch("cannot start /usr/bin/wrenly-notifier: no such file");

    m_server.invokeAction(9);
    // The tool never started, so no run will take the notification out of the centre. The close
    // therefore has to count as the dismissal that it says it is, unlike after a click that did
    // start the tool.
    m_server.closeNotificationBySelf(9, kDismissed);

    EXPECT_FALSE(m_store.notification(identifier)) << "neither acted on nor removed";
}

TEST_F(NotificationAgentTest, RefusedNotifyOfAShownNotificationLeavesItShown) {
    std::int64_t identifier = storeNotification();
    showAs(identifier, 5);

    // Here the agent has shown copy 5 itself, so besides the record in the store, its own link
    // from the id 5 to this notification has to outlive the refusal.
    present(identifier);
    m_server.refuseNotify("the notification server refused to show it: no");

    EXPECT_TRUE(m_server.closeCalls().empty());
    EXPECT_EQ(storedServerIdentifier(identifier), 5u);
    m_server.invokeAction(5);
    EXPECT_EQ(m_clicks.launched(), (std::vector<std::int64_t>{identifier})) << "its click still counts";
}

TEST_F(NotificationAgentTest, WithdrawIsWholeWhenTheServerAnswersWithinTheCall) {
    // Answers from within closeNotification are the hard case for counting. A withdrawal that
    // counted each close only as it sent it would be back at zero after the first of the three,
    // and would reply too early or more than once.
    m_server.setAnswersCloseWithinTheCall(true);
    std::vector<std::int64_t> removed;
    for (std::uint32_t serverIdentifier : {1u, 2u, 3u}) {
        std::int64_t identifier = storeNotification();
        showAs(identifier, serverIdentifier);
        removed.push_back(identifier);
    }
    removeFromStore(removed);

    // Counted here instead of using the withdraw helper, whose single optional would hide a second
    // reply.
    int replies = 0;
    m_agent.withdraw(removed, [&](const std::string&) { ++replies; });

    EXPECT_EQ(m_server.closeCalls(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(replies, 1);
}

TEST_F(NotificationAgentTest, WithdrawReachesACopyThatAnEarlierAgentLeftOnScreen) {
    const ServerCopy leftOnScreen = FakeNotificationServer::copy(12);

    std::int64_t identifier = storeNotification(leftOnScreen);
    // The agent has neither shown this notification nor loaded it, and the store no longer holds
    // it. Its copy survives only among the left copies, filed under the id that the withdrawal
    // names.
    removeFromStore({identifier});
    auto replied = withdraw({identifier});

    // Whole copies are compared, not just the number 12, because the close must be addressed to
    // the instance that gave that number.
    EXPECT_EQ(m_server.closedCopies(), std::vector<ServerCopy>{leftOnScreen});
    m_server.answerClose();
    EXPECT_EQ(*replied, "");
}

TEST_F(NotificationAgentTest, ClickCarriesTheActivationTokenThatTheServerSentForIt) {
    std::int64_t first = storeNotification();
    std::int64_t second = storeNotification();
    showAs(first, 1);
    showAs(second, 2);

    // The token comes before the click that it belongs to, as a signal of its own, so the agent
    // has to keep it by server id until the action arrives.
    m_server.sendActivationToken(1, "token-for-the-first");
    m_server.invokeAction(1);
    m_server.invokeAction(2);

    ASSERT_EQ(m_clicks.launches().size(), 2u);
    EXPECT_EQ(m_clicks.launches()[0].activationToken, "token-for-the-first");
    EXPECT_EQ(m_clicks.launches()[1].activationToken, std::nullopt) << "a token is for its own click";
}

TEST_F(NotificationAgentTest, AButtonsClickStartsTheToolWithItsLabel) {
    std::int64_t identifier = storeNotificationWith([](Notification& notification) {
        notification.actions = {"Retry", "Ignore"};
    });
    recordEvents();
    showAs(identifier, 7);
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> action;
    };
    // The keys are tried out of order, and the last one names no button of this notification: such
    // a key has to count as a click on the notification itself instead of being dropped.
    const Case cases[] = {
        {"the second button", NotificationServer::actionKey(1), "Ignore"},
        {"the first button", NotificationServer::actionKey(0), "Retry"},
        {"the notification itself", "default", std::nullopt},
        {"a key that names no button", "button-9", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        m_events.clear();
        // No case closes the copy, so the same id 7 can be clicked in all four rounds.
        m_server.invokeAction(7, testCase.key);
        ASSERT_FALSE(m_clicks.launches().empty());
        EXPECT_EQ(m_clicks.launches().back().identifier, identifier);
        EXPECT_EQ(m_clicks.launches().back().action, testCase.action);
        CentreEvent::Kind kind = testCase.action ? CentreEvent::Kind::action : CentreEvent::Kind::clicked;
        // The kind follows from whether a label was found. The store's identity is left out of the
        // expected event, as the memory store gives an empty one unless a test sets it.
        EXPECT_EQ(m_events, (std::vector<CentreEvent>{{kind, identifier, std::nullopt, testCase.action}}));
    }
}

TEST_F(NotificationAgentTest, TellsWhatHappensToEachNotification) {
    using Kind = CentreEvent::Kind;
    recordEvents();
    std::int64_t expiring = storeNotificationWith([](Notification& n) { n.userInfo[kGroupKey] = "build"; });
    std::int64_t dismissed = storeNotification();
    std::int64_t clicked = storeNotification();
    std::int64_t removed = storeNotification();
    showAs(expiring, 1);
    showAs(dismissed, 2);
    showAs(clicked, 3);
    showAs(removed, 4);
    std::optional<std::string> build = "build";
    // Each showAs gives a pair: `delivered` when the notification is presented, then `shown` when
    // the server has answered. As each one is answered before the next is presented, the pairs do
    // not interleave.
    EXPECT_EQ(m_events, (std::vector<CentreEvent>{{Kind::delivered, expiring, build, std::nullopt},
                                                  {Kind::shown, expiring, build, std::nullopt},
                                                  {Kind::delivered, dismissed, std::nullopt, std::nullopt},
                                                  {Kind::shown, dismissed, std::nullopt, std::nullopt},
                                                  {Kind::delivered, clicked, std::nullopt, std::nullopt},
                                                  {Kind::shown, clicked, std::nullopt, std::nullopt},
                                                  {Kind::delivered, removed, std::nullopt, std::nullopt},
                                                  {Kind::shown, removed, std::nullopt, std::nullopt}}));
    m_events.clear();

    m_server.closeNotificationBySelf(1, kExpired);
    m_server.closeNotificationBySelf(2, kDismissed);
    // A click's own run takes it out of the centre, and the server closes it: the click is all there is to tell.
    m_server.invokeAction(3);
    m_server.closeNotificationBySelf(3, kDismissed);
    removeFromStore({clicked, removed});
    withdraw({clicked});
    // The close that this sends is never answered in the test, so the removal has to be told at
    // the withdrawal and not when the server confirms it.
    withdraw({removed});
    EXPECT_EQ(m_events, (std::vector<CentreEvent>{{Kind::expired, expiring, build, std::nullopt},
                                                  {Kind::dismissed, dismissed, std::nullopt, std::nullopt},
                                                  {Kind::clicked, clicked, std::nullopt, std::nullopt},
                                                  {Kind::removed, removed, std::nullopt, std::nullopt}}));
}

TEST_F(NotificationAgentTest, ADeliveryIntoAGroupRemovesTheOneItReplacesOnceItIsDone) {
    using Kind = CentreEvent::Kind;
    std::int64_t first = storeInGroup("g");
    showAs(first, 5);
    // Recording starts only now, so the delivery of the first notification is not in the list and
    // each event below comes from the replacement.
    recordEvents();
    std::int64_t second = storeInGroup("g");
    present(second, {first});
    m_server.answerNotify(5);
    removeFromStore({first});
    withdraw({first});
    std::optional<std::string> group = "g";
    // The removal comes last: it is told when the tool withdraws the old notification, not when
    // the new one takes over its copy.
    EXPECT_EQ(m_events, (std::vector<CentreEvent>{{Kind::delivered, second, group, std::nullopt},
                                                  {Kind::shown, second, group, std::nullopt},
                                                  {Kind::removed, first, group, std::nullopt}}));
    EXPECT_TRUE(m_server.closeCalls().empty()) << "its copy shows the one that replaced it";
}

TEST_F(NotificationAgentTest, AServerWithoutButtonsShowsItWithoutThemAndTheLogSaysSo) {
    struct Case {
        const char* name;
        std::vector<std::string> actions;
        bool leavesOut;
        std::string logged;
    };
    const Case cases[] = {
        {"buttons, a server without the capability",
         {"Retry"},
         true,
         "The notification server shows no buttons (it lacks the \"actions\" capability); notification 1 is shown "
         "without them.\n"},
        {"buttons, a server that shows them", {"Retry"}, false, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::int64_t identifier = storeNotificationWith([&](Notification& n) { n.actions = testCase.actions; });
        m_server.setLeavesButtonsOut(testCase.leavesOut);
        testing::internal::CaptureStderr();
        showAs(identifier, static_cast<std::uint32_t>(identifier));
        std::string logged = testing::internal::GetCapturedStderr();
        // The expected text is written for notification 1 and gets the real id put in below; 14 is
        // the length of "notification 1", the part that is replaced.
        std::string expected = testCase.logged;
        if (!expected.empty())
            expected.replace(expected.find("notification 1"), 14, "notification " + std::to_string(identifier));
        // Each entry: a time stamp and the program's name, then the text.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), expected.empty() ? 0 : 1) << logged;
        // Only the end is compared, as the entry starts with a time stamp. An empty expectation
        // matches any ending, so in the second case it is the count of lines above that proves
        // that nothing was logged.
        EXPECT_TRUE(logged.ends_with(expected)) << logged;
        EXPECT_EQ(storedServerIdentifier(identifier), static_cast<std::uint32_t>(identifier)) << "shown all the same";
    }
}

TEST_F(NotificationAgentTest, AClickFromElsewhereIsToldOnceAndIsNoRemoval) {
    using Kind = CentreEvent::Kind;
    std::int64_t elsewhere = storeNotificationWith([](Notification& n) { n.actions = {"Retry"}; });
    std::int64_t onScreen = storeNotification();
    showAs(elsewhere, 1);
    showAs(onScreen, 2);
    recordEvents();
    bool answered = false;
    removeFromStore({elsewhere});
    // The server sent no signal for this click, so the withdrawal itself is what tells of it, with
    // the button's label, and it takes the place of the `removed` event that a plain withdrawal
    // gives.
    m_agent.withdrawClicked({elsewhere}, "Retry", [&](const std::string&) { answered = true; });
    // The agent's own click told already; its run's withdrawal tells nothing more.
    m_server.invokeAction(2);
    removeFromStore({onScreen});
    m_agent.withdrawClicked({onScreen}, std::nullopt, [](const std::string&) {});
    EXPECT_EQ(m_events, (std::vector<CentreEvent>{{Kind::action, elsewhere, std::nullopt, "Retry"},
                                                  {Kind::clicked, onScreen, std::nullopt, std::nullopt}}));
    EXPECT_EQ(m_server.closeCalls(), (std::vector<std::uint32_t>{1, 2}));
    // The oldest close is that of copy 1, so this one answer completes the first withdrawal, while
    // the second may go on waiting.
    m_server.answerClose();
    EXPECT_TRUE(answered);
}

TEST_F(NotificationAgentTest, ANewAgentShowsANotificationAsItWasGivenAndKnowsItsButtons) {
    // Used both to fill the stored notification and to build the expected one, so the two cannot
    // drift apart. The copy 31 is what makes the start-up show it again.
    auto given = [](Notification& notification) {
        notification.displaySeconds = 0;
        notification.urgency = Urgency::critical;
        notification.icon = "dialog-error";
        notification.actions = {"Retry", "Ignore"};
        notification.serverCopy = FakeNotificationServer::copy(31);
    };
    std::int64_t identifier = storeNotificationWith(given);
    m_agent.showStoredNotifications();
    ASSERT_EQ(m_server.notifyCalls().size(), 1u);
    const Notification& shown = m_server.notifyCalls()[0].notification;
    Notification expected;
    given(expected);
    EXPECT_EQ(shown.displaySeconds, expected.displaySeconds);
    EXPECT_EQ(shown.urgency, expected.urgency);
    EXPECT_EQ(shown.icon, expected.icon);
    EXPECT_EQ(shown.actions, expected.actions);
    m_server.answerNotify(31);

    // The agent was never asked to present this notification, so the label for the first button
    // can come only from what it read from the store at the start.
    m_server.invokeAction(31, NotificationServer::actionKey(0));
    ASSERT_EQ(m_clicks.launches().size(), 1u);
    EXPECT_EQ(m_clicks.launches()[0].identifier, identifier);
    EXPECT_EQ(m_clicks.launches()[0].action, "Retry");
}

TEST_F(NotificationAgentTest, AFailedDeliveryLeavesWhatItWasToReplaceAsItWas) {
    using Kind = CentreEvent::Kind;
    std::int64_t earlier = storeInGroup("g");
    showAs(earlier, 5);
    recordEvents();
    std::int64_t failing = storeInGroup("g");

    std::shared_ptr<PresentReply> reply = present(failing, {earlier});
    EXPECT_EQ(m_server.notifyCalls().back().replacing, FakeNotificationServer::copy(5));
    // The refused Notify was addressed to copy 5, but the server has not changed it. The record,
    // the click and the screen all have to stay with the earlier notification, and no removal may
    // be told.
    m_server.refuseNotify("the notification server refused to show it: no");

    EXPECT_EQ(reply->failure, PresentFailure::failed);
    EXPECT_TRUE(m_server.closeCalls().empty());
    EXPECT_EQ(storedServerCopy(earlier), FakeNotificationServer::copy(5));
    EXPECT_EQ(m_events, (std::vector<CentreEvent>{{Kind::delivered, failing, "g", std::nullopt}})) << "told removed";
    m_server.invokeAction(5);
    EXPECT_EQ(m_clicks.launched(), (std::vector<std::int64_t>{earlier})) << "its click is still its own";
}

TEST_F(NotificationAgentTest, ADeliveryThatFailsAfterItsCopyTookOverGivesTheCopyBack) {
    struct Case {
        const char* name;
        bool answeredFirst;  // the server answered before the tool gave up, else after
    };
    const Case cases[] = {{"the tool gives up before the server answers", false},
                          {"the tool gives up after the server answered", true}};
    // The rounds use the copies 5 and 6. In both, the delivery has been asked to take over the
    // earlier notification's copy, and the tool then withdraws the delivery.
    std::uint32_t serverIdentifier = 5;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::int64_t earlier = storeInGroup(testCase.name);
        showAs(earlier, serverIdentifier);
        std::int64_t failing = storeInGroup(testCase.name);
        present(failing, {earlier});
        // In this case the copy is already recorded for the failing delivery, so its removal below
        // puts it among the store's left copies. Closing it from there would take the earlier
        // notification off the screen for good.
        if (testCase.answeredFirst) m_server.answerNotify(serverIdentifier);
        // The tool takes its delivery out of the centre and tells the agent.
        removeFromStore({failing});
        withdraw({failing});
        if (!testCase.answeredFirst) m_server.answerNotify(serverIdentifier);

        EXPECT_TRUE(m_server.closeCalls().empty());
        ASSERT_EQ(m_server.notifyCalls().back().identifier, earlier) << "not shown again";
        // The earlier notification is put back into the very copy that the failed delivery has
        // used, which is why no close may have been sent.
        EXPECT_EQ(m_server.notifyCalls().back().replacing, FakeNotificationServer::copy(serverIdentifier));
        m_server.answerNotify(serverIdentifier);
        EXPECT_EQ(storedServerCopy(earlier), FakeNotificationServer::copy(serverIdentifier));
        m_server.invokeAction(serverIdentifier);
        EXPECT_EQ(m_clicks.launched().back(), earlier);
        ++serverIdentifier;
    }
}

TEST_F(NotificationAgentTest, DeliveriesIntoAGroupAtOnceNeverTakeOverTheSameCopy) {
    std::int64_t earlier = storeInGroup("g");
    showAs(earlier, 5);
    std::int64_t first = storeInGroup("g");
    std::int64_t second = storeInGroup("g");

    present(first, {earlier});
    present(second, {earlier});

    // The three calls are the earlier notification's own, the first delivery, which claims copy 5
    // while it waits for its answer, and the second, which finds that copy claimed and asks for a
    // new one.
    ASSERT_EQ(m_server.notifyCalls().size(), 3u);
    EXPECT_EQ(m_server.notifyCalls()[1].replacing, FakeNotificationServer::copy(5));
    EXPECT_EQ(m_server.notifyCalls()[2].replacing, std::nullopt) << "both in place of one copy: one is lost";
}

TEST_F(NotificationAgentTest, CopiesThatNoOneWithdrewLeaveTheScreen) {
    struct Case {
        const char* name;
        bool atStart;  // else at the next delivery, once unclaimed for long
    };
    const Case cases[] = {
        {"an earlier agent's, at the start of the next", true},
        {"this agent's, left unclaimed for long, at the next delivery", false},
    };
    std::uint32_t serverIdentifier = 7;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Recorded as shown, and then taken out of the centre by a run that never told the agent.
        std::int64_t left = storeNotification(FakeNotificationServer::copy(serverIdentifier));
        std::int64_t other = storeNotification();
        // Without a withdraw after it: the copy is now only among the store's left copies, and
        // nobody will ask for it by its id.
        removeFromStore({left});
        // None of the closes is cleared between the rounds, so each round checks for one more than
        // there were before.
        size_t closed = m_server.closeCalls().size();

        if (testCase.atStart) {
            m_agent.showStoredNotifications();
        } else {
            // The store gives out copies that no id names only when all are asked for, or when
            // they have aged; a delivery of another notification would not be handed this one
            // without it.
            m_store.letLeftCopiesAge();
            present(other);
        }

        ASSERT_EQ(m_server.closeCalls().size(), closed + 1);
        EXPECT_EQ(m_server.closeCalls().back(), serverIdentifier);
        EXPECT_TRUE(m_store.leftCopies().empty());
        ++serverIdentifier;
    }
}

// A click on a notification whose copy a Notify under way updates in place stands, whenever the
// server answers and closes the copy: its click's run takes it out of the centre, not the close.
TEST_F(NotificationAgentTest, AClickWhileTheNotificationIsAskedForAgainStands) {
    using Kind = CentreEvent::Kind;
    struct Case {
        const char* name;
        bool closedFirst;  // the server closes the copy before it answers the Notify, else after
    };
    const Case cases[] = {{"closed before the answer", true}, {"closed after the answer", false}};
    std::uint32_t serverIdentifier = 5;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::int64_t identifier = storeNotification();
        showAs(identifier, serverIdentifier);
        recordEvents();
        // In the second round the sink is still on from the first, so the events of showAs have
        // been recorded and must go before the comparison.
        m_events.clear();

        present(identifier);
        m_server.invokeAction(serverIdentifier);
        if (testCase.closedFirst) m_server.closeNotificationBySelf(serverIdentifier, kDismissed);
        m_server.answerNotify(serverIdentifier);
        if (!testCase.closedFirst) m_server.closeNotificationBySelf(serverIdentifier, kDismissed);
        EXPECT_TRUE(m_store.notification(identifier)) << "removed as dismissed";
        removeFromStore({identifier});
        // The run started by the click reports back. It may add neither a removal nor a second
        // click to the events.
        m_agent.withdrawClicked({identifier}, std::nullopt, [](const std::string&) {});

        EXPECT_EQ(m_clicks.launched().back(), identifier);
        // Both cases give the same order, since the close adds no event of its own: delivered with
        // the Present, clicked while the Notify waits, and shown with its answer.
        EXPECT_EQ(m_events, (std::vector<CentreEvent>{{Kind::delivered, identifier, std::nullopt, std::nullopt},
                                                      {Kind::clicked, identifier, std::nullopt, std::nullopt},
                                                      {Kind::shown, identifier, std::nullopt, std::nullopt}}));
        ++serverIdentifier;
    }
}

// A Present of a notification whose Notify is under way (shown again by a new agent, or presented
// by another caller) waits for that Notify: one copy, and every caller is answered with it.
TEST_F(NotificationAgentTest, APresentWhileTheNotificationIsAskedForJoinsItsNotify) {
    struct Case {
        const char* name;
        bool shownAgainFirst;  // else presented first
    };
    const Case cases[] = {{"shown again by a new agent", true}, {"presented twice", false}};
    std::uint32_t serverIdentifier = 5;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::optional<ServerCopy> earlierCopy;
        // Only a notification with a recorded copy is asked for at the start, so without this the
        // first case would have no Notify under way for the Present to join.
        if (testCase.shownAgainFirst) earlierCopy = FakeNotificationServer::copy(serverIdentifier);
        std::int64_t identifier = storeNotification(earlierCopy, "message-new-instant");
        std::size_t calls = m_server.notifyCalls().size();
        std::vector<std::shared_ptr<PresentReply>> replies;
        if (testCase.shownAgainFirst) {
            m_agent.showStoredNotifications();
        } else {
            replies.push_back(present(identifier));
        }
        replies.push_back(present(identifier));

        EXPECT_EQ(m_server.notifyCalls().size(), calls + 1);
        m_server.answerNotify(serverIdentifier);
        // The server answered once, yet each caller that joined has to get its reply, all with the
        // same id.
        for (const std::shared_ptr<PresentReply>& reply : replies) EXPECT_EQ(reply->serverIdentifier, serverIdentifier);
        // One sound in both cases: two Presents that share a Notify do not play it twice, and
        // joining a Notify that the start-up sent does not lose it.
        EXPECT_EQ(m_sound.takePlayed(), (std::vector<std::string>{"message-new-instant"})) << "played for the Present";
        EXPECT_EQ(storedServerIdentifier(identifier), serverIdentifier);
        ++serverIdentifier;
    }
}

}  // namespace
}  // namespace wrenly

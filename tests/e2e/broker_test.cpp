// Posts from other machines through an MQTT broker, end to end: Debian's mosquitto with the ACL of
// a real set-up (tests/support/private_broker), the desktop's agent subscribed to it on a private
// desktop with dunst, and machines that publish with mosquitto's own client as the broker users
// they are. The machine shown and stored is always the broker user, whatever a post says.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "tests/e2e/desktop_stack.hpp"
#include "tests/support/centre_json.hpp"
#include "tests/support/private_broker.hpp"

namespace wrenly::test {
namespace {

struct Account {
    std::string name;
    std::string password;
};

const Account kMachineA{"build-a", "a-secret"};
const Account kMachineB{"build-b", "b-secret"};
const Account kMachineC{"build-c", "c-secret"};
const Account kDesktopAccount{PrivateBroker::kDesktopUser, "desktop-secret"};
// The desktop's session on the broker, as the agent names it.
constexpr const char* kDesktopClient = "wrenly-centre-desktop";
constexpr const char* kPostFilter = "wrenly/post/+/notification";

std::string postTopicOf(const Account& machine) { return "wrenly/post/" + machine.name + "/notification"; }

/// A post as a machine's tool publishes it; each call gives it a UUID of its own unless one is given.
std::string postPayload(const std::string& message, const std::string& more = "", std::string uuid = "") {
    static int count = 0;
    if (uuid.empty()) {
        char text[37];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++count);
        uuid = text;
    }
    return R"({"version":1,"request":"post","host":"claims-to-be-elsewhere","message":")" + message + "\"" + more +
           R"(,"uuid":")" + uuid + "\"}";
}

class BrokerTest : public DunstDesktopTest {
protected:
    void SetUp() override {
        DunstDesktopTest::SetUp();
        if (IsSkipped()) return;
        startBroker(PrivateBroker::Transport::plain);
    }

    void startBroker(PrivateBroker::Transport transport) {
        if (std::optional<std::string> missing = PrivateBroker::missingProgram(transport)) GTEST_SKIP() << *missing;
        if (!findProgram("mosquitto_pub")) GTEST_SKIP() << "mosquitto_pub is not installed";
        m_desktop = startDesktop();
        ASSERT_TRUE(m_desktop);
        m_broker.emplace(sandbox(), transport);
        std::string error;
        for (const Account& account : {kMachineA, kMachineB, kMachineC, kDesktopAccount}) {
            ASSERT_TRUE(m_broker->addUser(account.name, account.password, error)) << error;
        }
        ASSERT_TRUE(m_broker->start(error)) << error;
        configureDesktop(kDesktopAccount.password);
    }

    /// The desktop's configuration, where the agent looks for it by default; the password file
    /// and the configuration are the user's alone, as the agent requires.
    void configureDesktop(const std::string& password, std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                                                      std::filesystem::perms::owner_write) {
        std::filesystem::path directory = sandbox().directory() / "xdg/config/wrenly-notifier";
        std::filesystem::create_directories(directory);
        bool tls = !m_broker->caFile().empty();
        std::string url = std::string(tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(m_broker->port());
        writeFile(directory / "broker.password", password + "\n");
        writeFile(directory / "broker.conf",
                  "[broker]\nurl = " + url + "\nusername = " + kDesktopAccount.name +
                      "\npassword-file = " + (directory / "broker.password").string() + "\nrole = desktop\n" +
                      (tls ? "ca-file = " + m_broker->caFile().string() + "\n" : ""));
        std::filesystem::permissions(directory / "broker.password",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::permissions(directory / "broker.conf", mode);
    }

    Sandbox& sandbox() { return m_desktop->sandbox; }
    DesktopStack& stack() { return m_desktop->stack; }

    /// Starts the agent as the bus does, and waits until its session subscribed on the broker.
    void startAgent() {
        std::string error;
        ASSERT_TRUE(stack().activate(kAgentBusName, error)) << error;
        ASSERT_TRUE(m_broker->waitForSubscription(kDesktopClient, kPostFilter)) << m_broker->log() << agentLog();
    }

    /// Publishes `payload` as the machine with QoS 1 and MQTT v5, to its own post topic unless
    /// another is given.
    RunResult publish(const Account& machine, const std::string& payload, const std::string& topic = "",
                      const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = clientOptions(machine);
        arguments.insert(arguments.end(), {"-t", topic.empty() ? postTopicOf(machine) : topic});
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.insert(arguments.end(), {"-m", payload});
        return run({findProgram("mosquitto_pub")->string(), arguments, std::nullopt}, sandbox().environment(),
                   StandardInput::nullDevice());
    }

    RunResult publishLines(const Account& machine, const std::string& lines) {
        std::vector<std::string> arguments = clientOptions(machine);
        arguments.insert(arguments.end(), {"-t", postTopicOf(machine), "-l"});
        return run({findProgram("mosquitto_pub")->string(), arguments, std::nullopt}, sandbox().environment(),
                   StandardInput::bytes(lines));
    }

    void publishOrFail(const Account& machine, const std::string& payload) {
        RunResult published = publish(machine, payload);
        ASSERT_TRUE(published.exited && published.status == 0) << describe(published);
    }

    /// The messages in the centre, in the order in which they were delivered.
    std::vector<std::string> centreMessages() {
        std::vector<std::string> messages;
        for (const auto& notification : sandbox().listCentre()) messages.push_back(notification["message"]);
        return messages;
    }

    /// mosquitto's own client's options that reach the broker as the machine.
    std::vector<std::string> clientOptions(const Account& machine) const {
        std::vector<std::string> options{"-V", "mqttv5", "-h", "127.0.0.1", "-p", std::to_string(m_broker->port()),
                                         "-u", machine.name, "-P", machine.password, "-q", "1"};
        if (!m_broker->caFile().empty()) options.insert(options.end(), {"--cafile", m_broker->caFile().string()});
        return options;
    }

    bool centreHolds(std::size_t count) {
        return waitUntil([&] { return sandbox().listCentre().size() == count; }, std::chrono::seconds(30));
    }

    /// The agent, started by the bus, writes its log where the bus writes its own.
    std::string agentLog() { return readFile(sandbox().directory() / "dbus-daemon.log"); }

    std::unique_ptr<Desktop> m_desktop;
    std::optional<PrivateBroker> m_broker;
};

TEST_F(BrokerTest, AMachinesPostIsShownAndKeptAsThatBrokerUsers) {
    startAgent();
    publishOrFail(kMachineA, postPayload("tests passed", R"(,"title":"CI","group":"build")"));
    ASSERT_TRUE(centreHolds(1)) << agentLog();
    nlohmann::ordered_json centre = sandbox().listCentre();
    EXPECT_EQ(centre[0]["sender"], "remote:build-a") << "the broker user, not the payload's host";
    EXPECT_EQ(centre[0]["userInfo"]["groupID"], "build-a:build");
    ASSERT_TRUE(waitUntil([&] { return stack().displayedCount() == 1; }));
    std::vector<ServerNotification> shown = stack().monitor().shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().summary, "CI");
    EXPECT_NE(shown.back().body.find("tests passed"), std::string::npos) << shown.back().body;
}

TEST_F(BrokerTest, PostsMadeWhileTheAgentWasAwayAreShownOnceEachInOrderWhenItStarts) {
    startAgent();  // the session exists on the broker from here on
    std::string error;
    ASSERT_TRUE(stack().stopAgent(error)) << error;
    auto titled = [](const std::string& text) { return postPayload(text, R"(,"title":")" + text + "\""); };
    const std::string repeated = titled("second");
    for (const std::string& payload : {titled("first"), repeated, repeated, titled("third")}) {
        publishOrFail(kMachineA, payload);
    }
    EXPECT_TRUE(sandbox().listCentre().empty());

    startAgent();
    ASSERT_TRUE(centreHolds(3)) << agentLog();
    EXPECT_EQ(centreMessages(), (std::vector<std::string>{"first", "second", "third"}));
    ASSERT_TRUE(waitUntil([&] { return stack().notifyCount() >= 3; }));
    std::vector<std::string> notified;
    for (const NotifyCall& call : stack().monitor().notifyCalls()) notified.push_back(call.summary);
    EXPECT_EQ(notified, (std::vector<std::string>{"first", "second", "third"})) << "shown once each, in order";
}

// An agent stopped amid a backlog loses none of it: what it took from the broker is kept in the
// centre, shown or not, and the next agent gets the rest from the broker.
TEST_F(BrokerTest, AnAgentStoppedAmidABacklogLosesNoneOfIt) {
    constexpr std::size_t kPosts = 40;
    startAgent();
    std::string error;
    ASSERT_TRUE(stack().stopAgent(error)) << error;
    std::string lines;
    for (std::size_t post = 0; post < kPosts; ++post) lines += postPayload("waiting " + std::to_string(post)) + "\n";
    RunResult published = publishLines(kMachineA, lines);
    ASSERT_TRUE(published.exited && published.status == 0) << describe(published);

    startAgent();
    ASSERT_TRUE(waitUntil([&] { return stack().displayedCount() >= 1; })) << agentLog();
    ASSERT_TRUE(stack().stopAgent(error)) << error;
    startAgent();
    ASSERT_TRUE(centreHolds(kPosts)) << agentLog();
    std::vector<std::string> messages = centreMessages();
    for (std::size_t post = 0; post < kPosts; ++post) EXPECT_EQ(messages[post], "waiting " + std::to_string(post));
}

// The backlog of a fleet: machines posted while the desktop was away. Every post is shown, none
// twice, each machine's in the order it posted them. (The benchmark posts more: a notification
// server showing hundreds at once slows down with each one more on screen.)
TEST_F(BrokerTest, AFleetsBacklogIsShownWholeAndOnceEach) {
    constexpr int kMachines = 5;
    constexpr int kPostsEach = 20;
    std::vector<Account> fleet;
    std::string error;
    for (int machine = 0; machine < kMachines; ++machine) {
        fleet.push_back({"fleet-" + std::to_string(machine), "secret-" + std::to_string(machine)});
        ASSERT_TRUE(m_broker->addUser(fleet.back().name, fleet.back().password, error)) << error;
    }
    startAgent();
    ASSERT_TRUE(stack().stopAgent(error)) << error;
    for (const Account& machine : fleet) {
        std::string lines;
        for (int post = 0; post < kPostsEach; ++post) lines += postPayload(machine.name + " " + std::to_string(post)) + "\n";
        RunResult published = publishLines(machine, lines);
        ASSERT_TRUE(published.exited && published.status == 0) << describe(published);
    }

    startAgent();
    ASSERT_TRUE(waitUntil([&] { return sandbox().listCentre().size() >= kMachines * kPostsEach; },
                          std::chrono::seconds(120)))
        << sandbox().listCentre().size() << agentLog();
    std::map<std::string, std::vector<int>> posted;
    for (const auto& notification : sandbox().listCentre()) {
        std::string sender = notification["sender"];
        std::string message = notification["message"];
        posted[sender].push_back(std::stoi(message.substr(message.find(' ') + 1)));
        EXPECT_EQ("remote:" + message.substr(0, message.find(' ')), sender);
    }
    ASSERT_EQ(posted.size(), static_cast<std::size_t>(kMachines));
    std::vector<int> inOrder(kPostsEach);
    for (int post = 0; post < kPostsEach; ++post) inOrder[post] = post;
    for (const auto& [sender, posts] : posted) EXPECT_EQ(posts, inOrder) << sender;
}

TEST_F(BrokerTest, TheAgentReconnectsWhenTheBrokerComesBack) {
    startAgent();
    publishOrFail(kMachineA, postPayload("before"));
    ASSERT_TRUE(centreHolds(1)) << agentLog();

    std::string error;
    ASSERT_TRUE(m_broker->restart(error)) << error;
    ASSERT_TRUE(m_broker->waitForSubscription(kDesktopClient, kPostFilter)) << m_broker->log() << agentLog();
    publishOrFail(kMachineA, postPayload("after"));
    ASSERT_TRUE(centreHolds(2)) << agentLog();
    EXPECT_EQ(centreMessages(), (std::vector<std::string>{"before", "after"}));
    EXPECT_NE(agentLog().find("Lost the connection to the broker at 127.0.0.1:"), std::string::npos) << agentLog();
    EXPECT_NE(agentLog().find("Connected to the broker at 127.0.0.1:"), std::string::npos) << agentLog();
}

// The tool on a machine with -wait (MQTT v5 response topic and correlation data) prints what the
// user did with its notification on the desktop.
TEST_F(BrokerTest, TheToolOnAMachineWaitsForWhatTheUserDidOnTheDesktop) {
    startAgent();
    Sandbox machine;
    const std::filesystem::path configuration = machine.directory() / "broker.conf";
    writeFile(configuration, "[broker]\nurl = mqtt://127.0.0.1:" + std::to_string(m_broker->port()) +
                                 "\nusername = " + kMachineA.name + "\npassword = " + kMachineA.password +
                                 "\nrole = machine\n");
    std::filesystem::permissions(configuration, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    machine.environment().set("WRENLY_BROKER_CONFIG", configuration.string()).unset("WRENLY_PRESENTER");
    struct Case {
        const char* name;
        void (*deal)(Desktop& desktop);
        const char* printed;
    };
    const Case cases[] = {
        {"a click", [](Desktop& desktop) { desktop.stack.invokeAction(0); }, "clicked\n"},
        {"a button",
         [](Desktop& desktop) {
             std::optional<std::int64_t> identifier = storedIdentifier(desktop.sandbox);
             ASSERT_TRUE(identifier);
             EXPECT_EQ(desktop.sandbox.centre({"click", std::to_string(*identifier), "Deploy"}).status, 0);
         },
         "action Deploy\n"},
    };
    for (const Case& dealing : cases) {
        SCOPED_TRACE(dealing.name);
        Process waiting = machine.startNotifier({"-message", "Deploy?", "-actions", "Deploy,Cancel", "-wait", "60"},
                                                StandardInput::terminal());
        ASSERT_TRUE(waitUntil([&] { return stack().displayedCount() == 1; }, std::chrono::seconds(30))) << agentLog();
        nlohmann::ordered_json centre = sandbox().listCentre();
        ASSERT_EQ(centre.size(), 1u);
        EXPECT_EQ(centre[0]["sender"], "remote:build-a");
        dealing.deal(*m_desktop);
        RunResult result = waiting.finish();
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        EXPECT_EQ(result.standardOutput, dealing.printed);
        ASSERT_TRUE(waitUntil([&] { return stack().displayedCount() == 0 && sandbox().listCentre().empty(); }));
    }
}

class BrokerTlsTest : public BrokerTest {
protected:
    void SetUp() override {
        DunstDesktopTest::SetUp();
        if (IsSkipped()) return;
        startBroker(PrivateBroker::Transport::tls);
    }
};

TEST_F(BrokerTlsTest, AMachinesPostArrivesOverTlsWithTheConfiguredCa) {
    startAgent();
    publishOrFail(kMachineA, postPayload("over tls"));
    ASSERT_TRUE(centreHolds(1)) << agentLog();
    EXPECT_EQ(sandbox().listCentre()[0]["sender"], "remote:build-a");
}

// The agent serves this desktop whatever is wrong with the broker's side: a configuration it may
// not use, a broker that refuses it. Each is said once, however often the agent tries again.
TEST_F(BrokerTest, AnUnusableConfigurationOrARefusalIsLoggedOnceAndTheDesktopIsServed) {
    configureDesktop(kDesktopAccount.password, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                   std::filesystem::perms::group_read);
    ASSERT_EQ(sandbox().notifier({"-message", "local"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return agentLog().find("run chmod 600") != std::string::npos; })) << agentLog();
    EXPECT_TRUE(centreHolds(1));
    std::string error;
    ASSERT_TRUE(stack().stopAgent(error)) << error;

    configureDesktop("not the password");
    ASSERT_EQ(sandbox().notifier({"-message", "still local"}).status, 0);
    const std::string refusal = "refused the connection of user desktop: Not authorized";
    // Only the agent connects meanwhile: the broker logs each of its attempts that it refused.
    auto refusedAttempts = [&] {
        std::string log = m_broker->log();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find("not authorised", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return refusedAttempts() >= 3; }, std::chrono::seconds(30))) << m_broker->log();
    std::string log = agentLog();
    ASSERT_NE(log.find(refusal), std::string::npos) << log;
    EXPECT_EQ(log.find(refusal), log.rfind(refusal)) << "logged more than once:\n" << log;
    EXPECT_TRUE(centreHolds(2));
}

TEST_F(BrokerTest, AMachinesGroupLeavesTheDesktopsGroupOfTheSameNameAlone) {
    startAgent();
    ASSERT_EQ(sandbox().notifier({"-message", "the desktop's own", "-group", "build"}).status, 0);
    publishOrFail(kMachineA, postPayload("the machine's", R"(,"group":"build")"));
    ASSERT_TRUE(centreHolds(2)) << agentLog();
    publishOrFail(kMachineA, R"({"version":1,"request":"withdraw","group":"build","uuid":"00000000-0000-4000-8000-aaaaaaaaaaaa"})");
    ASSERT_TRUE(centreHolds(1)) << agentLog();
    EXPECT_EQ(centreMessages(), (std::vector<std::string>{"the desktop's own"}));
    ASSERT_EQ(sandbox().notifier({"-remove", "build"}).status, 0);
    EXPECT_TRUE(sandbox().listCentre().empty());
}

TEST_F(BrokerTest, HostileMessagesAreRefusedWhileOtherPostsKeepWorking) {
    startAgent();
    struct Case {
        const char* name;
        std::string payload;
        std::string logged;  // in the agent's log entry
        std::vector<std::string> properties = {};
    };
    const std::vector<Case> cases = {
        {"oversized", postPayload(std::string(70 * 1024, 'x')), "longer than 65536 bytes"},
        {"malformed", "{\"version\":1,", "not JSON"},
        {"unknown version", R"({"version":2,"request":"post","message":"m","uuid":"00000000-0000-4000-8000-bbbbbbbbbbbb"})",
         "version 2"},
        {"code", postPayload("m", R"(,"command":"touch /tmp/owned")"), "\"command\" never travels"},
        {"another machine's reply topic", postPayload("asks elsewhere"), "which is not its own reply topic",
         {"-D", "publish", "response-topic", "wrenly/reply/build-b/x"}},
    };
    std::size_t kept = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        RunResult published = publish(kMachineA, row.payload, "", row.properties);
        ASSERT_TRUE(published.exited && published.status == 0) << describe(published);
        EXPECT_TRUE(waitUntil([&] { return agentLog().find(row.logged) != std::string::npos; })) << agentLog();
        // The post that asked for its outcome elsewhere is shown all the same: only its outcome is not sent.
        if (row.logged.find("reply topic") != std::string::npos) ++kept;
        publishOrFail(kMachineB, postPayload(std::string("still served after ") + row.name));
        ASSERT_TRUE(centreHolds(++kept)) << agentLog();
    }

    // A flood from one machine: a backlog's burst is taken, the rest until it slows down is not,
    // and the other machines are served all along.
    std::string flood;
    for (int count = 0; count < 600; ++count) flood += postPayload("flood") + "\n";
    RunResult published = publishLines(kMachineC, flood);
    ASSERT_TRUE(published.exited && published.status == 0) << describe(published);
    EXPECT_TRUE(waitUntil([&] { return agentLog().find("Refused messages from machine build-c") != std::string::npos; },
                          std::chrono::seconds(30)))
        << agentLog();
    publishOrFail(kMachineB, postPayload("served during the flood"));
    EXPECT_TRUE(waitUntil([&] {
        std::vector<std::string> messages = centreMessages();
        return std::find(messages.begin(), messages.end(), "served during the flood") != messages.end();
    }, std::chrono::seconds(60))) << agentLog();
    // What was taken is shown, however long the server takes for it; what was refused never is.
    auto flooded = [&] {
        std::vector<std::string> messages = centreMessages();
        return std::count(messages.begin(), messages.end(), "flood");
    };
    EXPECT_TRUE(waitUntil([&] { return flooded() >= 200; }, std::chrono::seconds(60))) << flooded() << agentLog();
    EXPECT_LT(flooded(), 600);
}

}  // namespace
}  // namespace wrenly::test

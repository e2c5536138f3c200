// The private broker with mosquitto's own clients: a machine's post reaches the desktop, the ACL
// keeps each machine to its own topics, a persistent session keeps what was posted while the
// desktop was away across a restart, and TLS works with the harness's CA. The tests of posts
// through a broker rely on each of these.

#include <gtest/gtest.h>

#include "tests/support/private_broker.hpp"

namespace wrenly::test {
namespace {

constexpr const char* kDesktopPassword = "desktop-secret";
// The desktop's client id, as an agent with a persistent session has one.
constexpr const char* kDesktopClient = "wrenly-desktop";
constexpr const char* kPostFilter = "wrenly/post/#";
// mosquitto's reason codes in a PUBACK under MQTT v5.
constexpr int kNoMatchingSubscribers = 16;  // accepted, but nobody is subscribed
constexpr int kNotAuthorized = 135;

struct Account {
    std::string name;
    std::string password;
};

const Account kMachineA{"build-a", "a-secret"};
const Account kMachineB{"build-b", "b-secret"};
const Account kDesktop{PrivateBroker::kDesktopUser, kDesktopPassword};

class BrokerHarnessTest : public ::testing::Test {
protected:
    // False when the test is skipped or has failed already.
    bool brokerStarted(PrivateBroker::Transport transport = PrivateBroker::Transport::plain) {
        startBroker(transport);
        return !IsSkipped() && !HasFatalFailure();
    }

    void startBroker(PrivateBroker::Transport transport) {
        if (std::optional<std::string> missing = PrivateBroker::missingProgram(transport)) GTEST_SKIP() << *missing;
        m_broker.emplace(m_sandbox, transport);
        std::string error;
        for (const Account& account : {kMachineA, kMachineB, kDesktop}) {
            ASSERT_TRUE(m_broker->addUser(account.name, account.password, error)) << error;
        }
        ASSERT_TRUE(m_broker->start(error)) << error;
    }

    // The options that reach the broker as `account` with MQTT v5 and QoS 1; `trust` says which
    // certificates to trust in TLS mode.
    std::vector<std::string> connection(const Account& account, const std::vector<std::string>& trust) const {
        std::vector<std::string> arguments{
            "-V", "5",          "-h", "127.0.0.1",      "-p", std::to_string(m_broker->port()),
            "-u", account.name, "-P", account.password, "-q", "1"};
        arguments.insert(arguments.end(), trust.begin(), trust.end());
        return arguments;
    }

    std::vector<std::string> trustTheBroker() const {
        if (m_broker->caFile().empty()) return {};
        return {"--cafile", m_broker->caFile().string()};
    }

    // With the sandbox's environment, the clients never read the user's own defaults
    // (~/.config/mosquitto_pub).
    Process startClient(const std::string& client, const std::vector<std::string>& arguments) {
        return Process::start({findProgram(client).value_or(client).string(), arguments, std::nullopt},
                              m_sandbox.environment(), StandardInput::nullDevice());
    }

    // -d prints the packets, among them the reason code of the broker's answer.
    RunResult publish(const Account& account, const std::string& topic, const std::string& message,
                      const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = connection(account, trustTheBroker());
        arguments.insert(arguments.end(), {"-d", "-t", topic, "-m", message});
        arguments.insert(arguments.end(), more.begin(), more.end());
        return startClient("mosquitto_pub", arguments).finish();
    }

    // Prints "TOPIC MESSAGE" for `count` messages, then ends; -W is a guard against hangs.
    Process subscribe(const Account& account, const std::string& filter, int count,
                      const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = connection(account, trustTheBroker());
        arguments.insert(arguments.end(), {"-v", "-t", filter, "-C", std::to_string(count), "-W", "30"});
        arguments.insert(arguments.end(), more.begin(), more.end());
        return startClient("mosquitto_sub", arguments);
    }

    Sandbox m_sandbox;
    std::optional<PrivateBroker> m_broker;
};

std::string acknowledgement(int reasonCode) {
    return "received PUBACK (Mid: 1, RC:" + std::to_string(reasonCode) + ")";
}

TEST_F(BrokerHarnessTest, DeliversAMachinesPostToTheSubscribedDesktop) {
    if (!brokerStarted()) return;
    Process desktop = subscribe(kDesktop, kPostFilter, 1, {"-i", kDesktopClient});
    ASSERT_TRUE(m_broker->waitForSubscription(kDesktopClient, kPostFilter)) << m_broker->log();

    RunResult posted = publish(kMachineA, "wrenly/post/build-a/1", "hello");
    ASSERT_TRUE(posted.exited && posted.status == 0) << describe(posted);
    EXPECT_NE(posted.standardOutput.find(acknowledgement(0)), std::string::npos) << describe(posted);
    RunResult received = desktop.finish();
    EXPECT_EQ(received.standardOutput, "wrenly/post/build-a/1 hello\n") << describe(received);
}

// mosquitto answers a refused QoS 1 publish under MQTT v5 with PUBACK 135 (not authorised) and
// drops the message; mosquitto_pub says so on standard error but still ends with status 0.
TEST_F(BrokerHarnessTest, LetsEachUserWriteOnlyItsOwnTopics) {
    if (!brokerStarted()) return;
    struct Case {
        const Account& account;
        std::string topic;
        int reasonCode;
    };
    const Case cases[] = {
        {kMachineA, "wrenly/post/build-a/1", kNoMatchingSubscribers},
        {kMachineA, "wrenly/post/build-b/1", kNotAuthorized},
        {kMachineA, "wrenly/reply/build-a/1", kNotAuthorized},
        {kMachineA, "elsewhere", kNotAuthorized},
        {kDesktop, "wrenly/reply/build-a/1", kNoMatchingSubscribers},
        {kDesktop, "wrenly/post/build-a/1", kNotAuthorized},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.account.name + " writes " + each.topic);
        RunResult posted = publish(each.account, each.topic, "x");
        EXPECT_TRUE(posted.exited && posted.status == 0) << describe(posted);
        EXPECT_NE(posted.standardOutput.find(acknowledgement(each.reasonCode)), std::string::npos) << describe(posted);
        if (each.reasonCode == kNotAuthorized) {
            EXPECT_NE(posted.standardError.find("Not authorized"), std::string::npos) << describe(posted);
        }
    }

    RunResult impostor = publish({kMachineA.name, "wrong"}, "wrenly/post/build-a/1", "x");
    EXPECT_TRUE(impostor.exited && impostor.status == kNotAuthorized) << describe(impostor);
}

// mosquitto grants any subscription and filters what it delivers: B's answers never reach A.
TEST_F(BrokerHarnessTest, DeliversTheDesktopsAnswersOnlyToTheirMachine) {
    if (!brokerStarted()) return;
    Process machine = subscribe(kMachineA, "wrenly/reply/#", 1, {"-i", "machine-a"});
    ASSERT_TRUE(m_broker->waitForSubscription("machine-a", "wrenly/reply/#")) << m_broker->log();
    for (const char* topic : {"wrenly/reply/build-b/1", "wrenly/reply/build-a/1"}) {
        RunResult answered = publish(kDesktop, topic, "clicked");
        EXPECT_TRUE(answered.exited && answered.status == 0) << describe(answered);
    }
    RunResult received = machine.finish();
    EXPECT_EQ(received.standardOutput, "wrenly/reply/build-a/1 clicked\n") << describe(received);
}

TEST_F(BrokerHarnessTest, KeepsPostsForTheAbsentDesktopAcrossARestart) {
    if (!brokerStarted()) return;
    // Clean start off and a week's session expiry, as the desktop's agent connects.
    const std::vector<std::string> session{"-i", kDesktopClient, "-c", "-x", "604800"};
    std::vector<std::string> subscribeOnce = session;
    subscribeOnce.push_back("-E");  // ends once subscribed: the desktop goes away
    RunResult subscribed = subscribe(kDesktop, kPostFilter, 1, subscribeOnce).finish();
    ASSERT_TRUE(subscribed.exited && subscribed.status == 0) << describe(subscribed);

    RunResult posted = publish(kMachineA, "wrenly/post/build-a/1", "while away");
    EXPECT_NE(posted.standardOutput.find(acknowledgement(0)), std::string::npos) << describe(posted);
    std::string error;
    ASSERT_TRUE(m_broker->restart(error)) << error;

    // Back: the kept post first, once, then what comes after.
    Process desktop = subscribe(kDesktop, kPostFilter, 2, session);
    ASSERT_TRUE(m_broker->waitForSubscription(kDesktopClient, kPostFilter)) << m_broker->log();
    publish(kMachineA, "wrenly/post/build-a/2", "after");
    RunResult received = desktop.finish();
    EXPECT_EQ(received.standardOutput, "wrenly/post/build-a/1 while away\nwrenly/post/build-a/2 after\n")
        << describe(received) << m_broker->log();
}

TEST_F(BrokerHarnessTest, SpeaksTlsWithACertificateOfItsOwnCa) {
    if (!brokerStarted(PrivateBroker::Transport::tls)) return;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        RunResult posted = publish(kMachineA, "wrenly/post/build-a/1", "over tls", {"-h", host});
        EXPECT_NE(posted.standardOutput.find(acknowledgement(kNoMatchingSubscribers)), std::string::npos)
            << describe(posted);
    }

    // Neither the system's CAs nor a plain connection reach it.
    for (const std::vector<std::string>& trust :
         {std::vector<std::string>{"--capath", "/etc/ssl/certs"}, std::vector<std::string>{}}) {
        std::vector<std::string> arguments = connection(kMachineA, trust);
        arguments.insert(arguments.end(), {"-t", "wrenly/post/build-a/1", "-m", "x"});
        RunResult posted = startClient("mosquitto_pub", arguments).finish();
        EXPECT_TRUE(posted.exited && posted.status != 0) << describe(posted);
    }
}

}  // namespace
}  // namespace wrenly::test

// Posts from a machine through a real broker (the private mosquitto), with a test client standing
// in for the desktop: what arrives, what the broker refuses, and what happens when it is away.
// The desktop's own side is tested with its agent.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/centre_json.hpp"
#include "tests/support/private_broker.hpp"

namespace wrenly::test {
namespace {

constexpr const char* kMachine = "build-a";
constexpr const char* kMachinePassword = "a-secret";
constexpr const char* kDesktopPassword = "desktop-secret";
constexpr const char* kDesktopClient = "test-desktop";
// `+` matches exactly one topic level, here the machine's name: wrenly/post/build-a/notification
// matches. The same string goes to the client and to waitForSubscription(), so the two must stay
// equal.
constexpr const char* kPostFilter = "wrenly/post/+/notification";

/// One message as the desktop's test client prints it.
struct Received {
    // The members follow the order of the fields in the -F format of subscribeAsDesktop();
    // received() fills them by position.
    std::string topic;
    // A discarded value when the text was not valid JSON.
    nlohmann::json payload;
    // Seconds, kept as the text that the client printed, so tests compare with "30" and not with a
    // number.
    std::string expiry;
    std::string responseTopic;
    std::string correlationData;
};

class BrokerPostTest : public ::testing::Test {
protected:
    // False when the test is skipped or has failed already.
    bool brokerStarted(PrivateBroker::Transport transport = PrivateBroker::Transport::plain) {
        // GTEST_SKIP and the ASSERT macros leave only the function they stand in, and need it to
        // return void. The work is therefore in startBroker(), and the caller has to return when
        // this gives false.
        startBroker(transport);
        return !IsSkipped() && !HasFatalFailure();
    }

    void startBroker(PrivateBroker::Transport transport) {
        // The skip comes before the broker is constructed, so m_broker stays empty on a machine
        // that lacks a program.
        if (std::optional<std::string> missing = PrivateBroker::missingProgram(transport)) GTEST_SKIP() << *missing;
        m_broker.emplace(m_sandbox, transport);
        std::string error;
        ASSERT_TRUE(m_broker->addUser(kMachine, kMachinePassword, error)) << error;
        ASSERT_TRUE(m_broker->addUser(PrivateBroker::kDesktopUser, kDesktopPassword, error)) << error;
        ASSERT_TRUE(m_broker->start(error)) << error;
        // Comes after the emplace because it reads the port and the CA file from m_broker.
        configure();
    }

    /// Writes this machine's broker.conf (mode 0600) with `more` lines, and points the runs at it.
    void configure(const std::string& more = "", const std::string& password = kMachinePassword) {
        // The path is the same for every call, so a test that calls configure() again changes the
        // settings for its later runs.
        const std::filesystem::path path = m_sandbox.directory() / "broker.conf";
        std::string content = "[broker]\nurl = " +
                              std::string(m_broker->caFile().empty() ? "mqtt" : "mqtts") + "://127.0.0.1:" +
                              std::to_string(m_broker->port()) + "\nusername = " + kMachine +
                              "\npassword = " + password + "\n";
        if (!m_broker->caFile().empty()) content += "ca-file = " + m_broker->caFile().string() + "\n";
        // The extra lines go at the end and so belong to the [broker] section; each needs its own
        // newline, as in "topic-prefix = elsewhere\n".
        writeFile(path, content + more);
        // The file holds a password, and the tool refuses such a file when others can read it. The
        // mode is set explicitly so that the result does not depend on the umask.
        chmod(path.c_str(), 0600);
        // Also switches the runs to broker mode, so a test that wants "auto" or "none" must set it
        // after this call.
        m_sandbox.environment().set("WRENLY_BROKER_CONFIG", path.string()).set("WRENLY_PRESENTER", "broker");
    }

    /// The desktop's stand-in: prints each message's topic, payload, expiry, response topic and
    /// correlation data, for `count` messages.
    Process subscribeAsDesktop(int count) {
        // -C ends the client after `count` messages and -W after 30 seconds, so a message that
        // never comes shows as a missing line and not as a hang. The tabs in -F are what
        // received() splits on.
        std::vector<std::string> arguments{"-V", "5", "-h", "127.0.0.1", "-p", std::to_string(m_broker->port()),
                                           "-u", PrivateBroker::kDesktopUser, "-P", kDesktopPassword, "-q", "1",
                                           "-i", kDesktopClient, "-t", kPostFilter, "-C", std::to_string(count),
                                           "-W", "30", "-F", "%t\t%p\t%E\t%R\t%D"};
        if (!m_broker->caFile().empty()) arguments.insert(arguments.end(), {"--cafile", m_broker->caFile().string()});
        Process desktop = Process::start({findProgram("mosquitto_sub").value_or("mosquitto_sub").string(), arguments,
                                          std::nullopt},
                                         m_sandbox.environment(), StandardInput::nullDevice());
        // Without this wait the post could reach the broker before the subscription exists, and
        // the broker would have nobody to deliver it to. It is an EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        EXPECT_TRUE(m_broker->waitForSubscription(kDesktopClient, kPostFilter)) << m_broker->log();
        return desktop;
    }

    static std::vector<Received> received(const RunResult& desktop) {
        std::vector<Received> messages;
        std::istringstream lines(desktop.standardOutput);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            // Splitting on tabs is sound for the payload because JSON strings must write a tab as
            // an escape.
            for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
            // getline gives no field after a final tab: a post without response topic and
            // correlation data ends in "86400\t\t" and yields four fields. Padding to five keeps
            // the indexing below within bounds.
            fields.resize(5);
            // With exceptions turned off, a malformed payload still counts as a message, so the
            // tests' size checks see it.
            messages.push_back({fields[0], nlohmann::json::parse(fields[1], nullptr, false), fields[2], fields[3],
                                fields[4]});
        }
        return messages;
    }

    /// The log entries' texts, or a marker when standard error holds something else.
    static std::vector<std::string> logTexts(const RunResult& result) {
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
        // The marker is a single element, so callers that expect one entry check its text as well
        // as the count; the marker then appears in the failure message.
        if (!entries) return {"not log entries: " + result.standardError};
        std::vector<std::string> texts;
        for (const LogEntry& entry : *entries) texts.push_back(entry.text);
        return texts;
    }

    // Declared before the broker, which is constructed from it, so that it is destroyed after the
    // broker.
    Sandbox m_sandbox;
    // Empty until startBroker() constructs it; the helpers that dereference it need
    // brokerStarted() to have returned true.
    std::optional<PrivateBroker> m_broker;
};

TEST_F(BrokerPostTest, APostArrivesOnTheMachinesTopicAndIsKeptHereToo) {
    if (!brokerStarted()) return;
    // Two messages: the post and the withdrawal that -remove publishes. finish() below returns
    // once both have arrived, so both runs must come before it.
    Process desktop = subscribeAsDesktop(2);
    RunResult posted = m_sandbox.notifier({"-title", "Build", "-message", "done", "-group", "ci", "-timeout", "30"});
    EXPECT_TRUE(posted.exited && posted.status == 0) << describe(posted) << m_broker->log();
    EXPECT_EQ(posted.standardError, "");
    RunResult removed = m_sandbox.notifier({"-remove", "ci"});
    EXPECT_TRUE(removed.exited && removed.status == 0) << describe(removed);

    std::vector<Received> messages = received(desktop.finish());
    ASSERT_EQ(messages.size(), 2u);
    const Received& post = messages[0];
    EXPECT_EQ(post.topic, "wrenly/post/build-a/notification");
    EXPECT_EQ(post.payload["version"], 1);
    EXPECT_EQ(post.payload["request"], "post");
    EXPECT_EQ(post.payload["title"], "Build");
    EXPECT_EQ(post.payload["message"], "done");
    EXPECT_EQ(post.payload["group"], "ci");
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(post.payload["uuid"].get<std::string>().size(), 36u);
    // Taken from -timeout 30. The subscriber is already there, so the message does not wait in the
    // broker, which would lower the figure.
    EXPECT_EQ(post.expiry, "30");
    // Without -wait no answer is expected, so the post names no response topic.
    EXPECT_EQ(post.responseTopic, "");
    const Received& withdrawal = messages[1];
    EXPECT_EQ(withdrawal.topic, post.topic);
    EXPECT_EQ(withdrawal.payload["request"], "withdraw");
    EXPECT_EQ(withdrawal.payload["group"], "ci");
    // 24 * 60 * 60 seconds, one day: the expiry of a message whose run gave no -timeout.
    EXPECT_EQ(withdrawal.expiry, "86400");
    // The withdrawal has a uuid of its own; it is the group that ties it to the post.
    EXPECT_NE(withdrawal.payload["uuid"], post.payload["uuid"]);
}

TEST_F(BrokerPostTest, AutomaticModePublishesWhereNoAgentAnswersHere) {
    if (!brokerStarted()) return;
    // Set after brokerStarted(), whose configure() chose "broker".
    m_sandbox.environment().set("WRENLY_PRESENTER", "auto");
    Process desktop = subscribeAsDesktop(1);
    RunResult posted = m_sandbox.notifier({"-message", "from afar"});
    EXPECT_TRUE(posted.exited && posted.status == 0) << describe(posted);
    EXPECT_EQ(posted.standardError, "");
    std::vector<Received> messages = received(desktop.finish());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload["message"], "from afar");
    EXPECT_EQ(messages[0].expiry, "86400");
    // Besides being published, the post is kept in the local centre.
    EXPECT_EQ(m_sandbox.listCentre().size(), 1u);
}

// The ACL lets a machine write only under its own name: a post elsewhere, or with a wrong
// password, is refused with the broker's reason, and nothing is kept.
TEST_F(BrokerPostTest, ARefusalByTheBrokerFailsNamingItsReason) {
    if (!brokerStarted()) return;
    struct Case {
        const char* name;
        std::string more;
        std::string password;
        std::string reason;
    };
    // The two cases fail at different stages: with the right password the connection is accepted
    // and the publish refused, with the wrong one the connection itself is. The expected wording
    // differs accordingly, though the code is 135 both times.
    const Case cases[] = {
        {"a topic that the ACL does not give", "topic-prefix = elsewhere\n", kMachinePassword,
         "the broker refused it: Not authorized (reason code 135)"},
        // mosquitto 2.0 answers a wrong password with "not authorized", not "bad user name or password".
        {"a wrong password", "", "wrong", "the broker refused the connection: Not authorized (reason code 135)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.more, c.password);
        RunResult posted = m_sandbox.notifier({"-message", "refused"});
        EXPECT_TRUE(posted.exited && posted.status == 1) << describe(posted);
        EXPECT_EQ(logTexts(posted),
                  std::vector<std::string>{"Cannot show the notification on the desktop: " + c.reason});
        // The centre is shared by the cases, so the zero for the second also relies on the first
        // having stored nothing.
        EXPECT_EQ(m_sandbox.listCentre().size(), 0u);
    }
}

TEST_F(BrokerPostTest, WithoutTheBrokerAutoKeepsItHereAndBrokerModeFails) {
    if (!brokerStarted()) return;
    // Stopped only after the configuration was written, so the file is valid and names a port
    // where the broker no longer answers.
    m_broker->stop();
    RunResult required = m_sandbox.notifier({"-message", "lost"});
    EXPECT_TRUE(required.exited && required.status == 1) << describe(required);
    ASSERT_EQ(logTexts(required).size(), 1u) << describe(required);
    EXPECT_NE(logTexts(required)[0].find("cannot reach the broker at 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(m_sandbox.listCentre().size(), 0u);

    m_sandbox.environment().set("WRENLY_PRESENTER", "auto");
    RunResult welcome = m_sandbox.notifier({"-message", "kept"});
    EXPECT_TRUE(welcome.exited && welcome.status == 0) << describe(welcome);
    ASSERT_EQ(logTexts(welcome).size(), 1u) << describe(welcome);
    // Only the beginning is compared, since the rest of the entry carries details such as the
    // port.
    EXPECT_TRUE(logTexts(welcome)[0].starts_with(
        "Cannot show the notification on the desktop, so it is kept in the centre alone: cannot reach the broker"))
        << describe(welcome);
    nlohmann::ordered_json kept = m_sandbox.listCentre();
    // One entry, not two: the failed run in broker mode left nothing behind.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["message"], "kept");
}

TEST_F(BrokerPostTest, CodeNeverTravelsAndNothingIsStoredOrRemoved) {
    if (!brokerStarted()) return;
    m_sandbox.environment().set("WRENLY_PRESENTER", "none");
    // Stored with the presenter "none", so that the centre holds one notification of group g
    // before the refused runs.
    m_sandbox.notifierSucceeding({"-message", "stays", "-group", "g"});
    m_sandbox.environment().set("WRENLY_PRESENTER", "broker");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-execute", "touch /tmp/x"}, {"-activate", "org.example.App"},
          {"-sender", "org.example.App"}, {"-open", "file:///etc/passwd"}}) {
        SCOPED_TRACE(options[0]);
        // Each run asks for both a post and a removal. Storing the post alone would leave two
        // entries and removing the group alone would leave none, so the count of one below shows
        // that the refusal came before either.
        std::vector<std::string> arguments{"-message", "m", "-remove", "g"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        RunResult refused = m_sandbox.notifier(arguments);
        EXPECT_TRUE(refused.exited && refused.status == 1) << describe(refused);
        ASSERT_EQ(logTexts(refused).size(), 1u) << describe(refused);
        EXPECT_TRUE(logTexts(refused)[0].starts_with("Cannot send " + options[0]));
        EXPECT_NE(logTexts(refused)[0].find("through the MQTT broker"), std::string::npos);
        EXPECT_EQ(m_sandbox.listCentre().size(), 1u);
    }
}

TEST_F(BrokerPostTest, APostArrivesOverTls) {
    if (!brokerStarted(PrivateBroker::Transport::tls)) return;
    Process desktop = subscribeAsDesktop(1);
    RunResult posted = m_sandbox.notifier({"-message", "over TLS"});
    EXPECT_TRUE(posted.exited && posted.status == 0) << describe(posted) << m_broker->log();
    std::vector<Received> messages = received(desktop.finish());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload["message"], "over TLS");
}

// The desktop answers on the response topic with the correlation data; the tool prints the outcome.
TEST_F(BrokerPostTest, WaitPrintsTheOutcomeThatTheDesktopAnswers) {
    if (!brokerStarted()) return;
    struct Case {
        std::string outcome;
        std::string printed;
    };
    const Case cases[] = {
        {R"({"version":1,"answer":"outcome","id":7,"outcome":"clicked"})", "clicked\n"},
        {R"({"version":1,"answer":"outcome","id":7,"outcome":"action","action":"Open log"})", "action Open log\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        Process desktop = subscribeAsDesktop(1);
        // Only started, not finished: the run has to stay alive while the test plays the desktop
        // and answers it.
        Process waiting = m_sandbox.startNotifier({"-message", "wait", "-actions", "Open log", "-wait", "60"},
                                                  StandardInput::terminal());
        // Returns as soon as the post has arrived, which gives the test the response topic and
        // correlation data for its answer.
        std::vector<Received> messages = received(desktop.finish());
        ASSERT_EQ(messages.size(), 1u);
        const Received& post = messages[0];
        EXPECT_TRUE(post.responseTopic.starts_with("wrenly/reply/build-a/")) << post.responseTopic;
        // The last level of the response topic is the correlation data: for wrenly/reply/build-a/X
        // it is X.
        EXPECT_EQ(post.correlationData, post.responseTopic.substr(std::string("wrenly/reply/build-a/").size()));

        // A reply with other correlation data is not this post's.
        for (const std::string& correlation : {std::string("another"), post.correlationData}) {
            // The foreign correlation data goes first, so the waiting run is sent a reply that is
            // not its own before the real one.
            RunResult answered = run(
                {findProgram("mosquitto_pub").value_or("mosquitto_pub").string(),
                 {"-V", "5", "-h", "127.0.0.1", "-p", std::to_string(m_broker->port()), "-u",
                  PrivateBroker::kDesktopUser, "-P", kDesktopPassword, "-q", "1", "-t", post.responseTopic, "-D",
                  "publish", "correlation-data", correlation, "-m", c.outcome},
                 std::nullopt},
                m_sandbox.environment(), StandardInput::nullDevice());
            EXPECT_TRUE(answered.exited && answered.status == 0) << describe(answered);
        }
        RunResult result = waiting.finish();
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        // A click prints its outcome alone, an action prints the word and the chosen label.
        EXPECT_EQ(result.standardOutput, c.printed);
        EXPECT_EQ(result.standardError, "");
    }
}

TEST_F(BrokerPostTest, TheBrokerEndingUnderWaitEndsTheRunWithOneEntry) {
    if (!brokerStarted()) return;
    Process desktop = subscribeAsDesktop(1);
    Process waiting =
        m_sandbox.startNotifier({"-message", "wait", "-wait", "60"}, StandardInput::terminal());
    // The post's arrival shows that the run has got past publishing; stopping the broker earlier
    // would test a failed post instead.
    ASSERT_EQ(received(desktop.finish()).size(), 1u);
    m_broker->stop();
    RunResult result = waiting.finish();
    EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
    ASSERT_EQ(logTexts(result).size(), 1u) << describe(result);
    EXPECT_TRUE(logTexts(result)[0].starts_with("Stopped waiting for the notification: ")) << describe(result);
}

// A file that names a password but that others can read is refused, as is a missing file that
// WRENLY_BROKER_CONFIG names: broker mode then does nothing, auto keeps the post here.
TEST_F(BrokerPostTest, AnUnusableConfigurationIsRefusedWithOneEntry) {
    // This test starts no broker, since both configurations are refused before one would matter;
    // it therefore also runs where mosquitto is not installed.
    const std::filesystem::path exposed = m_sandbox.directory() / "exposed.conf";
    writeFile(exposed, "[broker]\nurl = mqtt://127.0.0.1\nusername = a\npassword = secret\n");
    // 0644 lets group and others read the file, which is what the tool objects to.
    chmod(exposed.c_str(), 0644);
    const std::filesystem::path missing = m_sandbox.directory() / "missing.conf";
    struct Case {
        std::filesystem::path configuration;
        std::string reason;
    };
    const Case cases[] = {
        {exposed, "run chmod 600 " + exposed.string()},
        {missing, "Cannot read the broker configuration " + missing.string() + " named by WRENLY_BROKER_CONFIG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration);
        m_sandbox.environment().set("WRENLY_BROKER_CONFIG", c.configuration).set("WRENLY_PRESENTER", "broker");
        RunResult required = m_sandbox.notifier({"-message", "m"});
        EXPECT_TRUE(required.exited && required.status == 1) << describe(required);
        // Guards the [0] below, which would be undefined on an empty vector.
        ASSERT_FALSE(logTexts(required).empty());
        EXPECT_NE(logTexts(required)[0].find(c.reason), std::string::npos) << describe(required);
        EXPECT_EQ(m_sandbox.listCentre().size(), 0u);

        m_sandbox.environment().set("WRENLY_PRESENTER", "auto");
        RunResult welcome = m_sandbox.notifier({"-message", "m"});
        EXPECT_TRUE(welcome.exited && welcome.status == 0) << describe(welcome);
        ASSERT_EQ(logTexts(welcome).size(), 1u) << describe(welcome);
        EXPECT_NE(logTexts(welcome)[0].find(c.reason), std::string::npos) << describe(welcome);
        // In auto mode the post was kept, so it is removed here; otherwise the next case would
        // start with one entry and its check for zero would fail.
        EXPECT_EQ(m_sandbox.centre({"remove", "ALL"}).status, 0);
    }
}

// libmosquitto and its TLS libraries cost every run that maps them: only a run that publishes does.
TEST_F(BrokerPostTest, RunsThatDoNotPublishMapNoBrokerClient) {
    if (!brokerStarted()) return;
    const std::filesystem::path desktopRole = m_sandbox.directory() / "desktop.conf";
    // Valid, but with the role of a desktop: a machine that receives posts does not publish its
    // own.
    writeFile(desktopRole, "[broker]\nurl = mqtt://127.0.0.1\nusername = desktop\nrole = desktop\n");
    struct Case {
        const char* name;
        // Without a value WRENLY_BROKER_CONFIG is left unset.
        std::optional<std::string> configuration;
        const char* presenter;
    };
    const Case cases[] = {
        {"no broker configured, embedded", std::nullopt, "none"},
        {"no broker configured, automatic", std::nullopt, "auto"},
        {"a desktop's configuration", desktopRole.string(), "auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so that the loader's variables and the unset configuration do not carry over to
        // the next case.
        Environment environment = m_sandbox.environment();
        environment.set("WRENLY_PRESENTER", c.presenter).unset("WRENLY_BROKER_CONFIG");
        if (c.configuration) environment.set("WRENLY_BROKER_CONFIG", *c.configuration);
        const std::filesystem::path records = m_sandbox.directory() / ("loader-" + std::string(c.presenter));
        // Two cases use the presenter "auto" and so share the directory loader-auto; records of
        // the earlier one would otherwise be read again.
        std::filesystem::remove_all(records);
        std::filesystem::create_directories(records);
        // LD_DEBUG=files makes glibc's loader report the objects it maps. LD_DEBUG_OUTPUT sends
        // that to files with the process id appended, which keeps standard error empty for the
        // check below.
        environment.set("LD_DEBUG", "files").set("LD_DEBUG_OUTPUT", (records / "files").string());
        RunResult result = run({notifierPath(), {"-message", "here"}, std::nullopt}, environment,
                               StandardInput::terminal());
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        EXPECT_EQ(result.standardError, "");
        std::string loaded;
        // One file per process, with names not known beforehand, so the whole directory is read
        // and searched as one text.
        for (const auto& record : std::filesystem::directory_iterator(records)) loaded += readFile(record.path());
        EXPECT_EQ(loaded.find("libmosquitto"), std::string::npos) << loaded;
        EXPECT_EQ(loaded.find("broker.so"), std::string::npos) << loaded;
    }
}

}  // namespace
}  // namespace wrenly::test

// A run with WRENLY_REMOTE_SOCKET and no desktop behind it, seen from outside: what cannot travel to
// another machine's desktop is refused before anything changes, and a desktop that does not answer
// keeps the notification here (auto) or fails the run (remote).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// A desktop at the far end of WRENLY_REMOTE_SOCKET that listens but plays its part badly: it never
// answers, or it acknowledges the post and then closes the connection.
class BadDesktop {
public:
    // Decides what ends the notifier's run: with silence its own time limit has to, while
    // acknowledgeThenClose lets it begin to wait and then takes the connection away.
    enum class Plays { silence, acknowledgeThenClose };

    BadDesktop(const std::filesystem::path& path, Plays plays) : m_plays(plays) {
        m_listening = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and the copy stops one byte short of the field, so sun_path
        // always ends in a null. The path has to fit into what remains.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // The socket is bound and listening before the constructor returns, so a notifier started
        // afterwards can connect at once and the tests need no retry.
        bool listening = bind(m_listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                         listen(m_listening, 4) == 0;
        EXPECT_TRUE(listening) << std::strerror(errno);
        // Started last, because serve() uses the listening descriptor.
        m_thread = std::thread([this] { serve(); });
    }
    ~BadDesktop() {
        // The order matters. The flag ends the silent loop, and the shutdown wakes a thread still
        // blocked in accept on Linux. Only after the join is the descriptor closed, so the thread
        // cannot use a number that has been closed or given out again.
        m_ending = true;
        shutdown(m_listening, SHUT_RDWR);
        m_thread.join();
        close(m_listening);
    }
    // The thread holds a pointer to this object and the destructor closes the descriptor, so there
    // must be one owner that stays in place.
    BadDesktop(const BadDesktop&) = delete;
    BadDesktop& operator=(const BadDesktop&) = delete;

private:
    // Serves a single connection and then ends. In both modes it first reads the request line, so
    // the notifier has sent its post before anything else happens.
    void serve() {
        int connection = accept(m_listening, nullptr, nullptr);
        // This is the way out when the destructor shuts the socket down before anyone has
        // connected.
        if (connection < 0) return;
        readLine(connection);
        if (m_plays == Plays::acknowledgeThenClose) {
            const std::string ack = "{\"version\":1,\"answer\":\"ack\",\"id\":1}\n";
            EXPECT_EQ(write(connection, ack.data(), ack.size()), static_cast<ssize_t>(ack.size()));
            // Reading a second line before closing puts the drop after the acknowledgement has
            // been taken in. Closing straight after the acknowledgement could hit the run before
            // it waits.
            readLine(connection);  // the outcome's subscription
        } else {
            while (!m_ending) usleep(10'000);
        }
        close(connection);
    }
    // Takes one byte at a time so that nothing after the newline is consumed, and discards the
    // text. It also returns when the peer closes or the read fails.
    static void readLine(int connection) {
        char byte = 0;
        while (read(connection, &byte, 1) == 1 && byte != '\n') {
        }
    }

    Plays m_plays;
    int m_listening = -1;
    // Written by the thread that destroys the object and read by the serving thread, hence atomic.
    std::atomic<bool> m_ending{false};
    std::thread m_thread;
};

// Points each run at a socket path where nothing listens. Tests that need a listener set
// WRENLY_REMOTE_SOCKET to a BadDesktop's path instead, and build that object before they start the
// notifier.
class RemoteSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A sandbox starts with WRENLY_PRESENTER set to none. Without the variable the tool
        // chooses for itself, which is the automatic case tested here.
        m_sandbox.environment().unset("WRENLY_PRESENTER").set(
            "WRENLY_REMOTE_SOCKET", (m_sandbox.directory() / "no-desktop.sock").string());
    }

    std::vector<std::string> logTexts(const RunResult& result) {
        std::vector<std::string> texts;
        // value_or returns the vector by value, and the loop keeps it alive. A reference into the
        // temporary optional would dangle. Output that does not parse gives an empty list, which
        // then fails the callers' comparisons.
        for (const LogEntry& entry : parseLogEntries(result.standardError).value_or(std::vector<LogEntry>{})) {
            texts.push_back(entry.text);
        }
        return texts;
    }

    Sandbox m_sandbox;
};

TEST_F(RemoteSocketTest, WhatCannotTravelIsRefusedAndNothingChanges) {
    // Nothing in this delivery is refused, so it is kept in the centre although no desktop
    // answers. It shares group g with the refused runs, so one that went through would replace or
    // remove it.
    ASSERT_EQ(m_sandbox.notifier({"-message", "kept", "-group", "g"}).status, 0);
    const std::string advice =
        " to the desktop over WRENLY_REMOTE_SOCKET: a click on the desktop never runs a command sent from another "
        "machine; use -wait and act on what it prints";
    struct Case {
        std::vector<std::string> arguments;
        std::string refused;
    };
    // The refusal covers removal as well as delivery, as the row with -remove shows. For -open it
    // depends on the URL's scheme: file and ssh are refused, while the next test gets through with
    // https.
    const Case cases[] = {
        {{"-message", "m", "-group", "g", "-execute", "true"}, "-execute"},
        {{"-message", "m", "-group", "g", "-activate", "org.example.App"}, "-activate"},
        {{"-message", "m", "-group", "g", "-sender", "org.example.App"}, "-sender"},
        {{"-remove", "g", "-sender", "org.wrenly.notifier"}, "-sender"},
        {{"-message", "m", "-group", "g", "-open", "file:///etc/passwd"}, "-open with a URL other than http or https"},
        {{"-message", "m", "-group", "g", "-open", "ssh://host"}, "-open with a URL other than http or https"},
    };
    for (const Case& refusal : cases) {
        SCOPED_TRACE(refusal.refused);
        RunResult result = m_sandbox.notifier(refusal.arguments);
        EXPECT_EQ(result.status, 1) << describe(result);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(logTexts(result), std::vector<std::string>{"Cannot send " + refusal.refused + advice});
        nlohmann::ordered_json stored = m_sandbox.listCentre();
        ASSERT_EQ(stored.size(), 1u) << stored.dump();
        EXPECT_EQ(stored[0]["message"], "kept");
    }
}

TEST_F(RemoteSocketTest, WithoutAnAnswerAutoKeepsItHereAndRemoteStoresNothing) {
    // An https URL may travel, so this run passes the refusals and fails only at the connection.
    RunResult automatic = m_sandbox.notifier({"-message", "here", "-open", "https://example.org/"});
    EXPECT_EQ(automatic.status, 0) << describe(automatic);
    std::vector<std::string> logged = logTexts(automatic);
    ASSERT_EQ(logged.size(), 1u) << automatic.standardError;
    EXPECT_TRUE(logged[0].starts_with("Cannot show the notification on the desktop, so it is kept in the centre "
                                      "alone: no desktop answers on WRENLY_REMOTE_SOCKET"))
        << logged[0];

    m_sandbox.environment().set("WRENLY_PRESENTER", "remote");
    RunResult required = m_sandbox.notifier({"-message", "nowhere"});
    EXPECT_EQ(required.status, 1) << describe(required);
    // The run above had an address at which nobody listens; this one has no address at all and
    // must name the missing variable.
    m_sandbox.environment().unset("WRENLY_REMOTE_SOCKET");
    RunResult unset = m_sandbox.notifier({"-message", "nowhere"});
    EXPECT_EQ(unset.status, 1) << describe(unset);
    EXPECT_NE(unset.standardError.find("WRENLY_PRESENTER is remote, but no desktop can be reached: "
                                       "WRENLY_REMOTE_SOCKET is not set"),
              std::string::npos)
        << unset.standardError;

    nlohmann::ordered_json stored = m_sandbox.listCentre();
    // Only the automatic run was stored. Neither of the two "nowhere" runs left anything behind.
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored[0]["message"], "here");
}

TEST_F(RemoteSocketTest, ADesktopThatNeverAnswersIsGivenUpAfterTenSeconds) {
    const std::filesystem::path path = m_sandbox.directory() / "silent.sock";
    m_sandbox.environment().set("WRENLY_REMOTE_SOCKET", path.string());
    // Built after the path is set and before the notifier starts. The test then blocks for as long
    // as the notifier waits for an answer; the duration itself is not measured.
    BadDesktop desktop(path, BadDesktop::Plays::silence);
    RunResult automatic = m_sandbox.notifier({"-message", "here"});
    EXPECT_EQ(automatic.status, 0) << describe(automatic);
    std::vector<std::string> logged = logTexts(automatic);
    ASSERT_EQ(logged.size(), 1u) << automatic.standardError;
    // The connection succeeds here, so the entry must speak of a missing answer.
    EXPECT_NE(logged[0].find("no answer from the desktop"), std::string::npos) << logged[0];
    nlohmann::ordered_json stored = m_sandbox.listCentre();
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored[0]["message"], "here");
}

TEST_F(RemoteSocketTest, AConnectionThatDropsWhileWaitingEndsTheWaitWithAFailure) {
    const std::filesystem::path path = m_sandbox.directory() / "dropping.sock";
    m_sandbox.environment().set("WRENLY_REMOTE_SOCKET", path.string());
    BadDesktop desktop(path, BadDesktop::Plays::acknowledgeThenClose);
    // The wait of 60 seconds is far longer than the drop takes, so the run should end through the
    // closed connection and not through its own limit.
    RunResult waited = m_sandbox.notifier({"-message", "deploy?", "-actions", "Deploy,Cancel", "-wait", "60"});
    EXPECT_EQ(waited.status, 1) << describe(waited);
    // A caller acts on the label that -wait prints, so a lost connection must print none.
    EXPECT_EQ(waited.standardOutput, "");
    std::vector<std::string> logged = logTexts(waited);
    ASSERT_EQ(logged.size(), 1u) << waited.standardError;
    EXPECT_TRUE(logged[0].starts_with("Stopped waiting for the notification: ")) << logged[0];
}

}  // namespace
}  // namespace wrenly::test

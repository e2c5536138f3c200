// The private sshd and the second local user: a command runs as that user, and a unix socket of
// the test reaches the remote side through a forward, as the tests of posts over SSH need.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/support/private_ssh_server.hpp"
#include "tests/support/test_user.hpp"

namespace wrenly::test {
namespace {

// Answers every line of one connection on a unix socket with "echo LINE", from a thread of its own.
class UnixEchoServer {
public:
    explicit UnixEchoServer(const std::filesystem::path& path) {
        m_listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_ready = m_listening >= 0 && path.string().size() < sizeof address.sun_path &&
                  bind(m_listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  listen(m_listening, 1) == 0;
        if (m_ready) m_thread = std::thread([this] { serve(); });
    }

    ~UnixEchoServer() {
        m_stopping = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listening >= 0) close(m_listening);
    }

    bool ready() const { return m_ready; }

private:
    // Short polls, so that the destructor never waits for a connection that does not come.
    void serve() {
        int connection = -1;
        while (connection < 0 && !m_stopping) {
            pollfd listening{m_listening, POLLIN, 0};
            if (poll(&listening, 1, 50) > 0) connection = accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
        }
        std::string received;
        char buffer[256];
        while (connection >= 0 && !m_stopping) {
            pollfd readable{connection, POLLIN, 0};
            if (poll(&readable, 1, 50) <= 0) continue;
            ssize_t count = read(connection, buffer, sizeof buffer);
            if (count <= 0) break;
            received.append(buffer, static_cast<size_t>(count));
            for (size_t end = received.find('\n'); end != std::string::npos; end = received.find('\n')) {
                std::string answer = "echo " + received.substr(0, end + 1);
                received.erase(0, end + 1);
                if (write(connection, answer.data(), answer.size()) < 0) break;
            }
        }
        if (connection >= 0) close(connection);
    }

    int m_listening = -1;
    bool m_ready = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

class SshHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::optional<std::string> missing = PrivateSshServer::missingProgram()) GTEST_SKIP() << *missing;
        std::string reason;
        m_user = TestUser::obtain(reason);
        if (!m_user) GTEST_SKIP() << reason;
        m_server.emplace(m_sandbox, m_user->name());
        std::string error;
        ASSERT_TRUE(m_server->start(error)) << error;
    }

    Sandbox m_sandbox;
    std::optional<TestUser> m_user;
    std::optional<PrivateSshServer> m_server;
};

TEST_F(SshHarnessTest, RunsTheCommandAsTheSecondUserWithItsOwnHome) {
    RunResult result = m_server->runRemote("id -un; printf '%s\\n' \"$HOME\"; echo hi");
    ASSERT_TRUE(result.exited && result.status == 0) << describe(result) << "\nsshd:\n" << m_server->log();
    EXPECT_EQ(result.standardOutput, m_user->name() + "\n" + m_user->home().string() + "\nhi\n");
    EXPECT_NE(m_server->log().find("Accepted publickey for " + m_user->name()), std::string::npos) << m_server->log();
}

TEST_F(SshHarnessTest, ForwardsATestSocketToTheRemoteUser) {
    std::string error;
    std::optional<std::filesystem::path> remote = m_user->ownedDirectory(m_sandbox, "remote", error);
    ASSERT_TRUE(remote) << error;
    std::filesystem::path local = m_sandbox.directory() / "echo.sock";
    UnixEchoServer echo(local);
    ASSERT_TRUE(echo.ready());
    std::filesystem::path forwarded = *remote / "forwarded.sock";

    // python3 is on every machine that runs the tests; no other client is needed.
    std::string client =
        "python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
        "s.sendall(b\"ping\\n\"); print(s.makefile().readline(), end=\"\")' " +
        forwarded.string();
    // The forwarded socket is the remote user's alone, as sshd makes it.
    std::string owner = "stat -c '%U %a' " + forwarded.string();
    RunResult result = m_server->runRemote(owner + " && " + client, {{forwarded, local}});
    ASSERT_TRUE(result.exited && result.status == 0) << describe(result) << "\nsshd:\n" << m_server->log();
    EXPECT_EQ(result.standardOutput, m_user->name() + " 600\necho ping\n");
}

TEST_F(SshHarnessTest, EndsSshWhenTheForwardCannotBeMade) {
    // A directory of root's, closed to the remote user: sshd cannot bind the socket there.
    std::filesystem::path closed = m_sandbox.directory() / "closed";
    std::filesystem::create_directories(closed);
    UnixEchoServer echo(m_sandbox.directory() / "echo.sock");
    ASSERT_TRUE(echo.ready());
    RunResult result =
        m_server->runRemote("echo ran", {{closed / "forwarded.sock", m_sandbox.directory() / "echo.sock"}});
    EXPECT_TRUE(result.exited && result.status == 255) << describe(result);
    EXPECT_EQ(result.standardOutput, "");
}

}  // namespace
}  // namespace wrenly::test

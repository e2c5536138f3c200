// Posts from another machine, end to end: a second local user reached over a private sshd with
// `wrenly-centre ssh`, the desktop's agent and dunst on a private desktop. The far side runs the
// built tool with a centre of its own; nothing that it sends ever runs on the desktop.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/e2e/desktop_stack.hpp"
#include "tests/support/private_ssh_server.hpp"
#include "tests/support/centre_json.hpp"
#include "tests/support/test_user.hpp"

namespace wrenly::test {
namespace {

// Makes one POSIX shell word of the text, because ssh hands the far shell a single string that it
// parses again. Everything sits in single quotes, where the shell expands nothing. A single quote
// inside ends the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty
// text becomes '', which still counts as an argument.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char character : text) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

// Both sides run on this machine, so its name is also the one that the far side reports. The
// zeroed buffer and the size less one keep the result terminated even when a long name is cut.
std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Each test starts with a fresh desktop, an sshd and an empty place for the far centre. Tests post
// through onFarSide or farNotifier, then compare the desktop's centre, the far centre and what
// dunst displays.
class RemoteTest : public DunstDesktopTest {
protected:
    void SetUp() override {
        DunstDesktopTest::SetUp();
        // A skip in the base's SetUp returns from that function alone, so this one has to stop by
        // itself before it uses what the base would have prepared.
        if (IsSkipped()) return;
        if (std::optional<std::string> missing = PrivateSshServer::missingProgram()) GTEST_SKIP() << *missing;
        std::string reason;
        m_user = TestUser::obtain(reason);
        if (!m_user) GTEST_SKIP() << reason;
        m_desktop = startDesktop();
        ASSERT_TRUE(m_desktop);
        // The server takes the desktop's sandbox and the user's name, so both must exist by now.
        m_server.emplace(m_desktop->sandbox, m_user->name());
        ASSERT_TRUE(m_server->start(reason)) << reason;
        // The far centre lies in a directory obtained through the second user, because the far
        // tool runs as that user and has to write there.
        std::optional<std::filesystem::path> far = m_user->ownedDirectory(m_desktop->sandbox, "far", reason);
        ASSERT_TRUE(far) << reason;
        m_farCentre = *far / "centre";
    }

    // Valid only once SetUp has made the desktop.
    Sandbox& sandbox() { return m_desktop->sandbox; }

    /// `wrenly-centre ssh` to the far side, running the tool there with these arguments and
    /// extra variables ("NAME=VALUE ...", before the tool).
    /// Its standard input is the null device, for a delivery, or a terminal (ssh -tt), for a removal
    /// alone: piped text would be a message to deliver.
    enum class Input { nullDevice, terminal };
    /// `first`: a shell command that runs before the tool.
    Command farNotifier(const std::vector<std::string>& arguments, const std::string& variables = "",
                        Input input = Input::nullDevice, const std::string& first = "") {
        // Gives for example: WRENLY_CENTRE_DIR='/x/far/centre' NAME=VALUE '/x/tool' '-message'
        // 'm'. The assignments apply to the tool alone, not to `first`, whose exit status the
        // semicolon ignores. `variables` goes in unquoted so that it can hold several assignments;
        // its values must therefore need no quoting.
        std::string command = (first.empty() ? "" : first + "; ") + "WRENLY_CENTRE_DIR=" + shellQuoted(m_farCentre.string()) + " " + variables + " " +
                              shellQuoted(notifierPath());
        for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
        std::vector<std::string> ssh = {"ssh", "-F", m_server->clientConfiguration().string()};
        // The doubled option forces a terminal on the far side even where ssh would not allocate
        // one for a given command.
        if (input == Input::terminal) {
            ssh.push_back("-tt");
        } else {
            command += " </dev/null";
        }
        // The whole command is one argument after the host alias; shellQuoted has already
        // protected its parts from the far shell.
        ssh.insert(ssh.end(), {PrivateSshServer::kHostAlias, command});
        return {centrePath(), ssh, std::nullopt};
    }

    // Blocks until the far tool ends, so a test that must act while the tool waits starts
    // farNotifier as a Process instead.
    RunResult onFarSide(const std::vector<std::string>& arguments, const std::string& variables = "") {
        return run(farNotifier(arguments, variables), sandbox().environment(), StandardInput::nullDevice());
    }

    // Both ends get a terminal: the local process through StandardInput::terminal, the far tool
    // through ssh's option.
    RunResult removeOnFarSide(const std::string& group) {
        return run(farNotifier({"-remove", group}, "", Input::terminal), sandbox().environment(),
                   StandardInput::terminal());
    }

    /// The far side's centre, as `wrenly-centre list` prints it there.
    nlohmann::ordered_json farCentre() {
        // Goes through the server's own runRemote rather than `wrenly-centre ssh`, so looking at
        // the far centre does not involve the desktop's agent.
        std::string command = "WRENLY_CENTRE_DIR=" + shellQuoted(m_farCentre.string()) + " " +
                              shellQuoted(centrePath()) + " list";
        RunResult listed = m_server->runRemote(command);
        EXPECT_EQ(listed.status, 0) << describe(listed);
        // With exceptions off, output that is not JSON gives a discarded value, and the test fails
        // in its own checks instead of by a throw.
        return nlohmann::ordered_json::parse(listed.standardOutput, nullptr, false);
    }

    // Members are destroyed in reverse order: the server goes before the desktop whose sandbox it
    // was given, and the user goes last.
    std::optional<TestUser> m_user;
    std::unique_ptr<Desktop> m_desktop;
    std::optional<PrivateSshServer> m_server;
    std::filesystem::path m_farCentre;
};

TEST_F(RemoteTest, APostIsShownKeptOnBothSidesReplacedInPlaceAndWithdrawn) {
    RunResult first = onFarSide({"-title", "Build", "-message", "one", "-group", "build"});
    ASSERT_EQ(first.status, 0) << describe(first) << "\nsshd:\n" << m_server->log();
    EXPECT_EQ(first.standardError, "");
    nlohmann::ordered_json desktop = sandbox().listCentre();
    ASSERT_EQ(desktop.size(), 1u) << desktop.dump();
    // On a machine named box the sender is remote:box and the group box:build, while the far
    // centre below keeps the plain group build.
    EXPECT_EQ(desktop[0]["sender"], "remote:" + hostName());
    EXPECT_EQ(desktop[0]["userInfo"]["groupID"], hostName() + ":build");
    EXPECT_EQ(m_desktop->stack.displayedCount(), 1u);
    std::vector<ServerNotification> shown = m_desktop->stack.history();
    nlohmann::ordered_json far = farCentre();
    ASSERT_EQ(far.size(), 1u) << far.dump();
    EXPECT_EQ(far[0]["message"], "one");
    EXPECT_EQ(far[0]["userInfo"]["groupID"], "build");

    // The same group again: both centres must still hold one entry, now with the new text, and
    // dunst must still display one notification.
    RunResult second = onFarSide({"-title", "Build", "-message", "two", "-group", "build"});
    ASSERT_EQ(second.status, 0) << describe(second);
    desktop = sandbox().listCentre();
    ASSERT_EQ(desktop.size(), 1u) << desktop.dump();
    EXPECT_EQ(desktop[0]["message"], "two");
    EXPECT_EQ(m_desktop->stack.displayedCount(), 1u);
    EXPECT_EQ(farCentre().size(), 1u);

    // One removal on the far side has to empty three places: the desktop's centre, dunst's display
    // and the far centre.
    RunResult removed = removeOnFarSide("build");
    ASSERT_EQ(removed.status, 0) << describe(removed);
    EXPECT_EQ(sandbox().listCentre().size(), 0u);
    EXPECT_EQ(m_desktop->stack.displayedCount(), 0u);
    EXPECT_EQ(farCentre().size(), 0u);
}

// Both posts name the group build, but the remote one is stored under the host's prefix. Even ALL
// from the far side must therefore leave the local entry in place.
TEST_F(RemoteTest, ARemoteGroupLeavesTheDesktopsOwnGroupAlone) {
    ASSERT_EQ(sandbox().notifier({"-message", "mine", "-group", "build"}).status, 0);
    ASSERT_EQ(onFarSide({"-message", "theirs", "-group", "build"}).status, 0);
    ASSERT_EQ(removeOnFarSide("ALL").status, 0);
    nlohmann::ordered_json desktop = sandbox().listCentre();
    ASSERT_EQ(desktop.size(), 1u) << desktop.dump();
    EXPECT_EQ(desktop[0]["message"], "mine");
}

TEST_F(RemoteTest, WaitPrintsWhatTheUserDidOnTheDesktop) {
    struct Case {
        const char* name;
        void (*deal)(Desktop& desktop);
        const char* printed;
    };
    // Each case pairs an act on the desktop with the exact line that the waiting far tool must
    // print. The lambdas capture nothing, which lets them convert to the plain function pointer.
    const Case cases[] = {
        {"a click", [](Desktop& desktop) { desktop.stack.invokeAction(0); }, "clicked\n"},
        {"a button",
         [](Desktop& desktop) {
             // The button is pressed through the centre's click command, which needs the
             // identifier of the stored entry. A failed assertion here leaves only the lambda.
             std::optional<std::int64_t> identifier = storedIdentifier(desktop.sandbox);
             ASSERT_TRUE(identifier);
             EXPECT_EQ(desktop.sandbox.centre({"click", std::to_string(*identifier), "Deploy"}).status, 0);
         },
         "action Deploy\n"},
    };
    for (const Case& dealing : cases) {
        SCOPED_TRACE(dealing.name);
        // Started without waiting for its end, since the far tool blocks until something is done
        // with the notification.
        Process waiting = Process::start(farNotifier({"-message", "Deploy?", "-actions", "Deploy,Cancel", "-wait", "60"}),
                                         sandbox().environment(), StandardInput::nullDevice());
        // Sleeps at most 300 times 20 ms, about 6 seconds, for the post to cross ssh and appear.
        for (int tries = 0; tries < 300 && m_desktop->stack.displayedCount() == 0; ++tries) usleep(20'000);
        ASSERT_EQ(m_desktop->stack.displayedCount(), 1u);
        dealing.deal(*m_desktop);
        RunResult result = waiting.finish();
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.standardOutput, dealing.printed);
        // The next case takes a displayed notification as its own, so the old one has to be gone
        // before the loop goes on.
        for (int tries = 0; tries < 300 && m_desktop->stack.displayedCount() != 0; ++tries) usleep(20'000);
    }
}

TEST_F(RemoteTest, CodeNeverTravelsAndNothingIsStored) {
    // The first element spells out its type because the loop deduces the list's element type from
    // it; the others convert from bare braces.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-execute", "touch /tmp/ran"}, {"-activate", "org.example.App"},
          {"-sender", "org.example.App"}, {"-open", "file:///etc/passwd"}}) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> arguments = {"-message", "m"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        RunResult result = onFarSide(arguments);
        EXPECT_EQ(result.status, 1) << describe(result);
        EXPECT_NE(result.standardError.find("a click on the desktop never runs a command sent from another machine; "
                                            "use -wait and act on what it prints"),
                  std::string::npos)
            << result.standardError;
    }
    // Four refused posts must leave no entry on either side, so the refusal has to come before
    // anything is stored.
    EXPECT_EQ(sandbox().listCentre().size(), 0u);
    EXPECT_EQ(farCentre().size(), 0u);
}

TEST_F(RemoteTest, WithoutTheDesktopAutoKeepsItOnTheFarSideAndRemoteFails) {
    // A socket path where nothing listens, as after the forward or the agent went away.
    const std::string gone = "WRENLY_REMOTE_SOCKET=/nonexistent/remote.sock";
    RunResult automatic = onFarSide({"-message", "kept"}, gone);
    EXPECT_EQ(automatic.status, 0) << describe(automatic);
    EXPECT_NE(automatic.standardError.find("kept in the centre alone"), std::string::npos) << automatic.standardError;
    // The same dead socket, but with the remote presenter demanded: the post fails and is not
    // stored, which is why the far centre below holds just the first message.
    RunResult required = onFarSide({"-message", "not kept"}, gone + " WRENLY_PRESENTER=remote");
    EXPECT_EQ(required.status, 1) << describe(required);
    nlohmann::ordered_json far = farCentre();
    ASSERT_EQ(far.size(), 1u) << far.dump();
    EXPECT_EQ(far[0]["message"], "kept");
    EXPECT_EQ(sandbox().listCentre().size(), 0u);
}

TEST_F(RemoteTest, AForwardWhoseAgentEndedKeepsItOnTheFarSide) {
    // The far side waits until the test has ended the agent that `wrenly-centre ssh` started.
    std::filesystem::path ended = sandbox().directory() / "agent-ended";
    Process posting = Process::start(
        farNotifier({"-message", "kept"}, "", Input::nullDevice,
                    "while [ ! -e " + ended.string() + " ]; do sleep 0.05; done"),
        sandbox().environment(), StandardInput::nullDevice());
    // The name gets an owner once the agent is up; only then is there a process to end.
    ASSERT_TRUE(waitUntil([&] { return m_desktop->stack.hasOwner("org.wrenly.NotificationCentre"); }));
    std::optional<pid_t> agent = m_desktop->stack.ownerPid("org.wrenly.NotificationCentre");
    ASSERT_TRUE(agent);
    kill(*agent, SIGTERM);
    // Signal 0 tests only whether the process exists. An ended process still counts until its
    // parent has reaped it, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return kill(*agent, 0) != 0; }));
    // Releases the far side's loop. Written any earlier, the post could still reach a living agent
    // and be delivered.
    writeFile(ended, "");
    RunResult result = posting.finish();
    EXPECT_EQ(result.status, 0) << describe(result);
    EXPECT_NE(result.standardError.find("kept in the centre alone"), std::string::npos) << result.standardError;
    nlohmann::ordered_json far = farCentre();
    ASSERT_EQ(far.size(), 1u) << far.dump();
    EXPECT_EQ(far[0]["message"], "kept");
}

/// One connection to the desktop's remote socket, as a forward gives it.
class RemoteSocketClient {
public:
    // A failed connection is only recorded, so callers check connected() before sending. The
    // zeroed address keeps the copied path terminated; a path too long for sun_path is cut.
    explicit RemoteSocketClient(const std::filesystem::path& path) {
        m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_connected = connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RemoteSocketClient() { close(m_socket); }
    bool connected() const { return m_connected; }
    /// Sends the bytes and reads every answer until the agent closes the connection.
    std::string sendUntilClosed(const std::string& bytes) {
        (void)!send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        std::string answers;
        char buffer[4096];
        // Ends when the agent closes the connection or on an error. There is no timeout, so the
        // request must be one that makes the agent close.
        for (ssize_t count; (count = recv(m_socket, buffer, sizeof buffer, 0)) > 0;) answers.append(buffer, count);
        return answers;
    }

private:
    int m_socket = -1;
    bool m_connected = false;
};

TEST_F(RemoteTest, HostileRequestsAreRefusedWhileLocalPostsKeepWorking) {
    ASSERT_EQ(sandbox().notifier({"-message", "first"}).status, 0);  // the agent runs
    std::filesystem::path socketPath =
        std::filesystem::path(*sandbox().environment().get("XDG_RUNTIME_DIR")) / "wrenly-notifier/remote.sock";
    std::string post = R"({"version":1,"request":"post","host":"h","message":"m"})";
    std::string flood;
    for (int count = 0; count < 25; ++count) flood += post + "\n";
    // The first request is 71680 bytes without a newline, so the limit has to act before any line
    // is complete. The flood holds 25 valid posts, five over the limit.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(70 * 1024, 'x'), "longer than 65536 bytes"},
        {"{\"version\":1,\n", "not JSON"},
        {R"({"version":2,"request":"post","host":"h","message":"m"})" "\n", "version 2"},
        {R"({"version":1,"request":"post","host":"-h","message":"m"})" "\n", "not a host name"},
        {flood, "more than 20 posts in one second"},
    };
    // Each case takes a new connection, since the agent closes the one it refused. The answers are
    // searched rather than compared whole, and a local post then shows that the agent still
    // serves.
    for (const auto& [request, refusal] : cases) {
        SCOPED_TRACE(refusal);
        RemoteSocketClient client(socketPath);
        ASSERT_TRUE(client.connected());
        std::string answers = client.sendUntilClosed(request);
        EXPECT_NE(answers.find("\"answer\":\"error\""), std::string::npos) << answers;
        EXPECT_NE(answers.find(refusal), std::string::npos) << answers;
        EXPECT_EQ(sandbox().notifier({"-message", "still here"}).status, 0);
    }
}

}  // namespace
}  // namespace wrenly::test

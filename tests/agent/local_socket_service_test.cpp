// The agent's local socket, between the tool's client and a handler that records the calls: the
// calls arrive as on the bus, with the bus's checks, and only from the agent's own user.

#include "agent/local_socket_service.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include "desktop-loader/agent_socket_client.hpp"
#include "desktop-loader/agent_socket_path.hpp"
#include "tests/support/test_support.hpp"

namespace wrenly::test {
namespace {

// The pair decides the socket's path, so the service and the client must be given the same bus and
// centre to meet.
constexpr const char* kBus = "unix:path=/run/user/1000/bus";
constexpr const char* kCentre = "/home/user/.local/share/wrenly-notifier";

// Answers before each call returns and keeps the ids it was given, so a test sets answer or
// dropsReply first, makes its call and then compares.
class RecordingHandler final : public AgentService::Handler {
public:
    void present(std::int64_t identifier, const std::vector<std::int64_t>& replaced, AgentService::PresentReply reply) override {
        presented.push_back(identifier);
        lastReplaced = replaced;
        if (!dropsReply) reply(answer);
    }
    void withdraw(const std::vector<std::int64_t>& removed, AgentService::WithdrawReply reply) override {
        // Ids pile up over calls, so a test may wait for a count however the service divides them.
        withdrawn.insert(withdrawn.end(), removed.begin(), removed.end());
        reply("");
    }
    void withdrawClicked(const std::vector<std::int64_t>&, const std::optional<std::string>&,
                         AgentService::WithdrawReply reply) override {
        reply("");
    }

    PresentResult answer{42, PresentFailure::failed, ""};
    bool dropsReply = false;
    std::vector<std::int64_t> presented;
    std::vector<std::int64_t> lastReplaced;
    std::vector<std::int64_t> withdrawn;
};

// A raw connection to the socket at `path`, as any process may make one; -1 when refused.
int connectedTo(const std::string& path) {
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // A Unix stream connection is complete once the listener has queued it, so this returns before
    // the main loop has accepted anything.
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
    close(socket);
    return -1;
}

class LocalSocketServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before agentSocketPath is asked, which builds the socket's path under this
        // directory; each test thus gets a socket of its own.
        setenv("XDG_RUNTIME_DIR", directory.path().c_str(), 1);
        path = agentSocketPath(kBus, kCentre).value_or("");
        std::string error;
        service = LocalSocketService::listen(path, handler, kCentre, error);
        // A fatal failure here keeps the test body from running with a null service.
        ASSERT_TRUE(service) << error;
    }

    // Runs the call beside the main loop that serves the socket, as the tool runs beside the agent.
    template <typename Call>
    auto whileServing(Call call) {
        // The call waits for an answer that only the main loop on this thread can produce, so it
        // needs a thread of its own; made here, it would block for good.
        auto result = std::async(std::launch::async, call);
        // Polls without sleeping: the end of the other thread's call wakes no GLib source, so a
        // blocking iteration could sleep on after the answer was delivered.
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            g_main_context_iteration(nullptr, FALSE);
        }
        // get() also orders the two threads, so what the call wrote through its references can be
        // read from here on.
        return result.get();
    }

    AgentSocketClient::Answer present(SocketMessage& answer, std::string& error,
                                      const std::string& centre = kCentre) {
        std::unique_ptr<AgentSocketClient> client = AgentSocketClient::connect(kBus, centre);
        if (!client) return AgentSocketClient::Answer::none;
        return whileServing([&] {
            // One replaced notification has a copy on the server and one has none; the handler
            // should be given the ids of both, 3 and 4.
            return client->present(7, {{3, ServerCopy{12, "instance"}}, {4, std::nullopt}}, answer, error);
        });
    }

    // Destroyed from the last member up: the service goes first, while the handler it calls and
    // the directory of its socket still exist.
    ScopedTempDir directory;
    std::string path;
    RecordingHandler handler;
    std::unique_ptr<LocalSocketService> service;
};

TEST_F(LocalSocketServiceTest, SocketIsPrivateToTheUserAndNamedByBusAndCentre) {
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((directory / "wrenly-notifier").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // A bus address may come with or without its guid, and both forms must lead to the same
    // socket, or a client given the other form would miss a running agent.
    EXPECT_EQ(agentSocketPath(std::string(kBus) + ",guid=0123456789abcdef0123456789abcdef", kCentre), path);
    EXPECT_NE(agentSocketPath("unix:path=/run/user/1000/other-bus", kCentre), path);
    EXPECT_NE(agentSocketPath(kBus, "/home/user/other-centre"), path);
}

TEST_F(LocalSocketServiceTest, PresentReachesTheHandlerAndItsAnswerTheCaller) {
    using Answer = AgentSocketClient::Answer;
    struct Case {
        const char* name;
        PresentResult result;
        SocketMessageKind kind;
        SocketRefusal refusal;
    };
    const Case cases[] = {
        {"shown", {42, PresentFailure::failed, ""}, SocketMessageKind::shown, SocketRefusal::failed},
        {"not in the centre", {std::nullopt, PresentFailure::notInCentre, "gone"}, SocketMessageKind::refused,
         SocketRefusal::notInCentre},
        {"no server", {std::nullopt, PresentFailure::noNotificationServer, "none"}, SocketMessageKind::refused,
         SocketRefusal::noNotificationServer},
        {"ending", {std::nullopt, PresentFailure::ending, "ends"}, SocketMessageKind::refused, SocketRefusal::ending},
        {"failed", {std::nullopt, PresentFailure::failed, "broken"}, SocketMessageKind::refused,
         SocketRefusal::failed},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        handler.answer = row.result;
        SocketMessage answer;
        std::string error;
        ASSERT_EQ(present(answer, error), Answer::answered) << error;
        EXPECT_EQ(handler.presented.back(), 7);
        EXPECT_EQ(handler.lastReplaced, (std::vector<std::int64_t>{3, 4}));
        EXPECT_EQ(answer.kind, row.kind);
        if (row.kind == SocketMessageKind::shown) {
            EXPECT_EQ(answer.serverIdentifier, 42u);
        } else {
            EXPECT_EQ(answer.refusal, row.refusal);
            EXPECT_EQ(answer.text, row.result.error);
        }
    }
}

TEST_F(LocalSocketServiceTest, AReplyThatTheHandlerDropsIsAFailure) {
    // The client still gets an answer, so a handler that lets go of its reply cannot leave the
    // tool waiting.
    handler.dropsReply = true;
    SocketMessage answer;
    std::string error;
    ASSERT_EQ(present(answer, error), AgentSocketClient::Answer::answered) << error;
    EXPECT_EQ(answer.refusal, SocketRefusal::failed);
    EXPECT_EQ(answer.text, "the notification agent dropped the request");
}

TEST_F(LocalSocketServiceTest, CallsOfAnotherCentreAreRefusedAsOnTheBus) {
    SocketMessage answer;
    std::string error;
    // Another centre's socket is another path: the call is sent here on purpose.
    std::string centre = "/elsewhere";
    SocketMessage request;
    request.kind = SocketMessageKind::present;
    request.centre = centre;
    int socket = connectedTo(path);
    ASSERT_GE(socket, 0);
    std::string frame = socketFrame(request);
    ASSERT_EQ(send(socket, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    std::string received = whileServing([&] {
        std::string bytes(4096, '\0');
        ssize_t count = recv(socket, bytes.data(), bytes.size(), 0);
        bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return bytes;
    });
    close(socket);
    ASSERT_EQ(takeSocketMessage(received, answer), SocketDecoding::message);
    EXPECT_EQ(answer.refusal, SocketRefusal::otherCentre);
    EXPECT_EQ(answer.text, otherCentreMessage(kCentre, centre));
    EXPECT_TRUE(handler.presented.empty());
}

TEST_F(LocalSocketServiceTest, WithdrawalReachesTheHandlerWithoutAnswer) {
    std::unique_ptr<AgentSocketClient> client = AgentSocketClient::connect(kBus, kCentre);
    ASSERT_TRUE(client);
    // Runs on this thread because no answer is awaited; the loop below then blocks in each
    // iteration until something arrives and ends at two ids.
    ASSERT_TRUE(client->withdrawWithoutAnswer({{5, ServerCopy{9, "instance"}}, {6, std::nullopt}}));
    while (handler.withdrawn.size() < 2) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(handler.withdrawn, (std::vector<std::int64_t>{5, 6}));
}

TEST_F(LocalSocketServiceTest, AnAgentThatStoppedListeningSendsTheToolToTheBus) {
    service->stopListening();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(AgentSocketClient::connect(kBus, kCentre));
}

TEST_F(LocalSocketServiceTest, AnotherUserIsRefusedEvenWhereItCanReachTheSocket) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can run a process as another user";
    constexpr uid_t kNobody = 65534;
    // As if the user had opened it to everyone: the peer's credentials still keep others out.
    chmod(directory.path().c_str(), 0711);
    // 0711 lets other users pass through a directory to a name they know, and connecting needs
    // write permission on the socket, hence 0666 below.
    chmod((directory / "wrenly-notifier").c_str(), 0711);
    chmod(path.c_str(), 0666);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, which skips destructors and exit handlers, so the
    // copied fixture and test runner do not clean up a second time.
    if (child == 0) {
        // The group goes first, since without root's rights setgid would be refused. Status 2 or 3
        // means that the refusal was never put to the test: no change of user, or no connection.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        int socket = connectedTo(path);
        if (socket < 0) _exit(3);
        SocketMessage request;
        request.kind = SocketMessageKind::present;
        request.centre = kCentre;
        request.identifier = 7;
        std::string frame = socketFrame(request);
        // The service may have closed the connection already: MSG_NOSIGNAL turns SIGPIPE into a
        // plain error, and that counts as refused too.
        if (send(socket, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) _exit(0);
        char answer[64];
        _exit(recv(socket, answer, sizeof answer, 0) > 0 ? 1 : 0);  // closed without an answer: 0
    }
    // A blocking waitpid would stop the main loop, and the child would wait for a service that
    // never runs.
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) g_main_context_iteration(nullptr, FALSE);
    // A wait status holds the exit code in its second byte, so code 3 is printed as 768.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_TRUE(handler.presented.empty());
}

std::string answerFrame() {
    SocketMessage shown;
    shown.kind = SocketMessageKind::shown;
    return socketFrame(shown);
}

TEST_F(LocalSocketServiceTest, FramesThatAreNoCallCloseTheConnection) {
    // The lengths are given because a string built from the bare literal would end at its first
    // zero byte.
    const std::string frames[] = {
        std::string("\x01\x00\x00\x00\x09", 5),                              // an unknown kind
        std::string("\x05\x00\x00\x00\x01\xff\xff\xff\xff", 9),              // a text past the frame's end
        std::string("\xff\xff\xff\x7f", 4),                                  // a frame past the limit
        answerFrame(),  // an answer, not a call
    };
    for (const std::string& frame : frames) {
        SCOPED_TRACE(testing::PrintToString(frame));
        int socket = connectedTo(path);
        ASSERT_GE(socket, 0);
        ASSERT_EQ(send(socket, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
        ssize_t received = whileServing([&] {
            char bytes[64];
            return recv(socket, bytes, sizeof bytes, 0);
        });
        close(socket);
        // Zero is an orderly close: an answer would give a positive count, a reset connection -1.
        EXPECT_EQ(received, 0);
    }
    EXPECT_TRUE(handler.presented.empty());
}

}  // namespace
}  // namespace wrenly::test

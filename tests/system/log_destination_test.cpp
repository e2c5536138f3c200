// Where the programs' log goes: to the system log, each entry with the priority of what it
// reports, or, where no system logger answers, to wrenly.log in the centre directory. The system
// log's socket is the test's own: /dev is replaced, in a mount namespace of the test's (root
// only, as in CI; skipped elsewhere with the reason), by a directory with the devices that the
// programs use and, as each case needs, no /dev/log, a socket that nobody listens on, or one
// that the test reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/private_mounts.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

constexpr const char* kSystemLogSocket = "/dev/log";
constexpr std::uintmax_t kLogFileLimit = 1024 * 1024;
const std::string kNoSuchNotification = "No delivered notification with id 999 was found for this launch.";

// A datagram socket bound at the system log's path, as a logger has it; closed, the socket file
// that a logger leaves behind.
class SystemLogSocket {
public:
    SystemLogSocket() : m_descriptor(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, kSystemLogSocket, sizeof address.sun_path - 1);
        m_bound = bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SystemLogSocket() {
        stopListening();
        close(m_descriptor);
    }
    SystemLogSocket(const SystemLogSocket&) = delete;
    SystemLogSocket& operator=(const SystemLogSocket&) = delete;

    bool bound() const { return m_bound; }

    /// Takes messages as a logger does, as they come: a socket's queue holds a few, and a run
    /// that logs more waits until they are read.
    void listen() {
        m_listener = std::thread([this] {
            char buffer[65536];
            while (!m_stopping) {
                pollfd ready{m_descriptor, POLLIN, 0};
                if (poll(&ready, 1, 50) <= 0) continue;
                ssize_t size = recv(m_descriptor, buffer, sizeof buffer, 0);
                std::lock_guard<std::mutex> lock(m_mutex);
                if (size > 0) m_datagrams.emplace_back(buffer, static_cast<size_t>(size));
            }
        });
    }

    /// Stops listening, and gives every message received, as syslog(3) sends them
    /// ("<PRIORITY>DATE IDENTITY[PID]: TEXT"): each text with its priority.
    std::multimap<std::string, int> received() {
        stopListening();
        char buffer[65536];
        for (ssize_t size; (size = recv(m_descriptor, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
            m_datagrams.emplace_back(buffer, static_cast<size_t>(size));
        }
        std::multimap<std::string, int> messages;
        const std::regex message(R"(^<(\d+)>[^\]]*\]: ([\s\S]*)$)");
        for (const std::string& datagram : m_datagrams) {
            std::smatch parts;
            if (std::regex_match(datagram, parts, message)) messages.emplace(parts[2], std::stoi(parts[1]));
        }
        return messages;
    }

private:
    void stopListening() {
        m_stopping = true;
        if (m_listener.joinable()) m_listener.join();
    }

    int m_descriptor;
    bool m_bound = false;
    std::thread m_listener;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<std::string> m_datagrams;
};

class LogDestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::optional<std::string> reason = enterPrivateMounts()) GTEST_SKIP() << *reason;
        const std::filesystem::path devices = sandbox.directory() / "dev";
        std::filesystem::create_directories(devices);
        ASSERT_NO_FATAL_FAILURE(mountOrFail("tmpfs", devices, "tmpfs", 0, "mode=0755"));
        // No terminals: every run here has a pipe or the null device on its standard input.
        for (const char* device : {"null", "zero", "full", "random", "urandom"}) {
            writeFile(devices / device, "");
            ASSERT_NO_FATAL_FAILURE(mountOrFail(std::string("/dev/") + device, devices / device, nullptr, MS_BIND, ""));
        }
        ASSERT_NO_FATAL_FAILURE(mountOrFail(devices, "/dev", nullptr, MS_BIND | MS_REC, ""));
        ASSERT_EQ(post({"-message", "the centre exists"}).status, 0);
    }

    void TearDown() override {
        while (!m_mounts.empty()) m_mounts.pop_back();  // the latest first
    }

    void mountOrFail(const std::filesystem::path& source, const std::filesystem::path& target, const char* type,
                     unsigned long flags, const std::string& options) {
        auto mounted = std::make_unique<ScopedMount>(source, target, type, flags, options);
        ASSERT_TRUE(mounted->mounted()) << "mount " << target << ": " << mounted->error();
        m_mounts.push_back(std::move(mounted));
    }

    RunResult post(const std::vector<std::string>& arguments) {
        return sandbox.notifier(arguments, StandardInput::nullDevice());
    }

    // A run that logs one failure: a click on a notification that the centre does not hold.
    RunResult clickOnNoNotification() {
        Environment environment = sandbox.environment();
        environment.set("WRENLY_ACTIVATED_NOTIFICATION", "999");
        RunResult result = run({notifierPath(), {}, std::nullopt}, environment, StandardInput::nullDevice());
        EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
        return result;
    }

    // The line that the run's entry takes in a log file.
    static std::string logLine(const RunResult& result, const std::string& text) {
        return "wrenly-notifier[" + std::to_string(result.pid) + "] " + text + "\n";
    }

    std::filesystem::path logFile() const { return sandbox.centreDirectory() / "wrenly.log"; }

    Sandbox sandbox;
    std::vector<std::unique_ptr<ScopedMount>> m_mounts;
};

TEST_F(LogDestinationTest, WithoutASystemLoggerTheEntriesGoToTheCentre) {
    struct Case {
        const char* name;
        bool leftSocket;
    };
    const Case cases[] = {
        {"no socket", false},
        // The socket's file is there; nothing answers on it.
        {"a socket that nobody listens on", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(logFile());
        std::filesystem::remove(kSystemLogSocket);
        if (row.leftSocket) {
            ASSERT_TRUE(SystemLogSocket().bound());
            ASSERT_TRUE(std::filesystem::is_socket(kSystemLogSocket));
        }

        RunResult result = clickOnNoNotification();
        EXPECT_NE(result.standardError.find(logLine(result, kNoSuchNotification)), std::string::npos)
            << "standard error keeps the entry:\n"
            << describe(result);
        std::string logged = readFile(logFile());
        EXPECT_TRUE(logged.ends_with(logLine(result, kNoSuchNotification))) << logged;
        EXPECT_EQ(permissionsOf(logFile()), 0600);
    }
}

// A log file that others could read is made private. The file stays under 1 MiB: before an
// entry would take it past, it becomes wrenly.log.1 (the one before goes) and the entry starts a
// new one.
TEST_F(LogDestinationTest, TheLogFileIsPrivateAndRotatedBeforeItPassesOneMebibyte) {
    writeFile(logFile(), "an earlier entry\n");
    ASSERT_EQ(chmod(logFile().c_str(), 0644), 0);
    RunResult appending = clickOnNoNotification();
    std::string logged = readFile(logFile());
    EXPECT_TRUE(logged.starts_with("an earlier entry\n") && logged.ends_with(logLine(appending, kNoSuchNotification)))
        << logged;
    EXPECT_EQ(permissionsOf(logFile()), 0600);

    const std::string earlier = std::string(kLogFileLimit - 40, 'x') + "\n";
    writeFile(logFile(), earlier);
    writeFile(sandbox.centreDirectory() / "wrenly.log.1", "the oldest entries\n");
    RunResult rotating = clickOnNoNotification();
    EXPECT_EQ(readFile(sandbox.centreDirectory() / "wrenly.log.1"), earlier);
    logged = readFile(logFile());
    EXPECT_TRUE(logged.ends_with(logLine(rotating, kNoSuchNotification))) << logged;
    EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "one entry in the new file:\n" << logged;
    EXPECT_EQ(permissionsOf(logFile()), 0600);

    RunResult following = clickOnNoNotification();
    logged = readFile(logFile());
    EXPECT_TRUE(logged.ends_with(logLine(following, kNoSuchNotification))) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2);
    EXPECT_EQ(readFile(sandbox.centreDirectory() / "wrenly.log.1"), earlier);
}

// What `journalctl -p err` shows are the failures; the texts are those of standard error.
TEST_F(LogDestinationTest, ASystemLoggerGetsEachEntryWithItsPriority) {
    SystemLogSocket logger;
    ASSERT_TRUE(logger.bound());
    logger.listen();
    ASSERT_EQ(post({"-message", "clicked", "-execute", "true"}).status, 0);
    std::string clicked;
    for (const auto& notification : sandbox.listCentre()) {
        if (notification["message"] == "clicked") clicked = notification["id"].dump();
    }

    clickOnNoNotification();
    sandbox.notifier({}, StandardInput::bytes("\xff"));
    ASSERT_EQ(chmod(sandbox.centreDirectory().c_str(), 0755), 0);
    post({"-list", "ALL"});
    RunResult click = sandbox.centre({"click", clicked});
    ASSERT_EQ(click.status, 0) << describe(click);

    std::multimap<std::string, int> received = logger.received();
    struct Expected {
        std::string text;
        int priority;
    };
    const std::vector<Expected> expected = {
        {kNoSuchNotification, LOG_USER | LOG_ERR},
        {"Standard input was not UTF-8 text and was ignored.", LOG_USER | LOG_WARNING},
        {"The centre directory " + sandbox.centreDirectory().string() +
             " was open to other users; it is now private (mode 0700).",
         LOG_USER | LOG_NOTICE},
        {"User activated notification:", LOG_USER | LOG_INFO},
    };
    for (const Expected& entry : expected) {
        SCOPED_TRACE(entry.text);
        auto found = received.find(entry.text);
        ASSERT_NE(found, received.end()) << ::testing::PrintToString(received);
        EXPECT_EQ(found->second, entry.priority);
    }
    EXPECT_FALSE(std::filesystem::exists(logFile())) << "a logger answered";
}

}  // namespace
}  // namespace wrenly::test

/*
 * Runs the programs under test as child processes in a controlled environment and collects what
 * they did. A Sandbox builds directories and variables in a temporary directory, and its methods
 * pass them to Process::start, which connects pipes or pseudo-terminals and forks. finish then
 * feeds the input, drains both outputs and reaps the child into a RunResult. In a Process, a
 * descriptor of -1 means closed and a set m_waitStatus means reaped; the loops and the destructor
 * depend on both. The remaining helpers read files, permissions and log lines for the tests'
 * checks.
 */
#include "tests/support/test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Reads errno, so it has to come directly after the call that failed. ServerProcess::start turns
// the exception into its error text.
[[noreturn]] void fail(const std::string& step) { throw std::runtime_error(step + ": " + std::strerror(errno)); }

// Resetting the caller's variable to -1 makes a second close harmless; otherwise it could hit an
// unrelated descriptor that got the same number.
void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

void setCloseOnExec(int descriptor) { fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC); }

// drain reads until EAGAIN, so on a blocking descriptor it would hang once the data ran out.
void setNonBlocking(int descriptor) { fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK); }

// A write to a pipe whose reader has gone must fail with EPIPE, not end the test.
void ignoreBrokenPipes() {
    // The static's initializer runs once per process, however many children are started.
    static const bool ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// ends[0] is the side the test reads, ends[1] the side the child writes.
void openOutput(OutputDevice device, int ends[2]) {
    if (device == OutputDevice::pipe) {
        if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
        return;
    }
    // Raw mode switches off output processing. A terminal's usual settings would turn the child's
    // "\n" into "\r\n", and the captured text would differ from what a pipe gives.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) != 0) fail("openpty");
    // openpty has no close-on-exec option of its own, unlike pipe2 above, so both ends are marked
    // afterwards.
    setCloseOnExec(ends[0]);
    setCloseOnExec(ends[1]);
}

// Reads what is there; false at the end of the stream.
bool drain(int& descriptor, std::string& into) {
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // Callers ignore the result and look at the descriptor instead, which is -1 from here on.
        closeDescriptor(descriptor);  // end of stream, or the pseudo-terminal's EIO
        return false;
    }
}

}  // namespace

std::string notifierPath() { return WRENLY_NOTIFIER_PATH; }
std::string centrePath() { return WRENLY_CENTRE_PATH; }
std::string projectVersion() { return WRENLY_PROJECT_VERSION; }

std::filesystem::path fixturePath(std::string_view name) { return std::filesystem::path(WRENLY_TEST_FIXTURES) / name; }

// Goes by the effective user id, not by USER or the login name; empty when the id has no passwd
// entry.
std::string currentUserName() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

ScopedTempDir::ScopedTempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in this very string, so it
    // must be writable.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/wrenly-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
    // Resolves symbolic links in the base, so that paths built from it equal the resolved paths a
    // program may report.
    m_path = std::filesystem::canonical(pattern);
}

// Each call takes an error_code, so that cleaning up does not throw from a destructor. A directory
// gets its permissions back before the increment descends into it.
ScopedTempDir::~ScopedTempDir() {
    std::error_code ignored;
    // Tests take permissions away from files inside; give them back so that everything goes.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // permissions() follows links, so without this check a link could change a file outside
        // the directory.
        if (!it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(m_path, ignored);
}

Environment& Environment::set(const std::string& name, const std::string& value) {
    m_variables[name] = value;
    return *this;
}

Environment& Environment::unset(const std::string& name) {
    m_variables.erase(name);
    return *this;
}

// A variable set to "" gives an empty string, an unset one gives nullopt.
std::optional<std::string> Environment::get(const std::string& name) const {
    auto found = m_variables.find(name);
    if (found == m_variables.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> Environment::entries() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : m_variables) entries.push_back(name + "=" + value);
    return entries;
}

std::string describe(const RunResult& result) {
    std::ostringstream text;
    // Checked first because a run killed at the guard has normally ended by a signal too, and the
    // timeout is the more useful message.
    if (result.timedOut) {
        text << "killed at the guard timeout";
    } else if (result.exited) {
        text << "exit status " << result.status;
    } else {
        text << "ended by signal " << result.signal;
    }
    text << "\n--- standard output ---\n"
         << result.standardOutput << "\n--- standard error ---\n"
         << result.standardError;
    return text.str();
}

// Returns as soon as the child is forked. A failed pipe, terminal or fork throws, but a program
// that cannot be executed shows only later, as exit status 127, or 126 when its descriptors could
// not be set up.
Process Process::start(const Command& command, const Environment& environment, StandardInput input,
                       OutputDevices outputs) {
    ignoreBrokenPipes();

    // Everything the child needs is built before the fork: after it only async-signal-safe calls.
    std::vector<std::string> arguments;
    arguments.push_back(command.argumentZero.value_or(command.program));
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, which must not grow or change from here
    // until execve; the same goes for `entries` below.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = environment.entries();
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    Process process;
    int childInput = -1;
    switch (input.kind()) {
        case StandardInput::Kind::bytes:
        case StandardInput::Kind::openPipe: {
            int ends[2];
            // Close-on-exec matters for the write end: a child that inherited it would hold its
            // own input open and never see its end.
            if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
            childInput = ends[0];
            process.m_inputDescriptor = ends[1];
            process.m_pendingInput = input.data();
            break;
        }
        case StandardInput::Kind::nullDevice:
            childInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (childInput < 0) fail("open /dev/null");
            break;
        case StandardInput::Kind::terminal: {
            int master = -1;
            int slave = -1;
            // This terminal keeps its default settings, unlike the raw ones for output, so it
            // echoes and hands over input line by line.
            if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) fail("openpty");
            setCloseOnExec(master);
            setCloseOnExec(slave);
            childInput = slave;
            process.m_inputDescriptor = master;
            process.m_inputIsTerminal = true;
            break;
        }
    }
    int output[2];
    int error[2];
    openOutput(outputs.standardOutput, output);
    openOutput(outputs.standardError, error);

    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // The child: dup2 clears close-on-exec on the three standard descriptors only.
        if (dup2(childInput, STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
            dup2(error[1], STDERR_FILENO) < 0) {
            // _exit skips the exit handlers and stream buffers copied from the test program, which
            // would otherwise run or be written twice.
            _exit(126);
        }
        // execve does not search PATH, so command.program has to be a path.
        execve(command.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // From here the destructor is responsible for the child. The parent then closes its copies of
    // the child's ends; while it held an output's write end, drain would never see the end of the
    // stream.
    process.m_pid = pid;
    process.m_result.pid = pid;
    ::close(childInput);
    ::close(output[1]);
    ::close(error[1]);
    process.m_outputDescriptor = output[0];
    process.m_errorDescriptor = error[0];
    setNonBlocking(process.m_outputDescriptor);
    setNonBlocking(process.m_errorDescriptor);
    // Input given as bytes is written by finish in turn with reading. A blocking write of a large
    // input could deadlock with a child that is itself blocked on a full output pipe.
    if (input.kind() == StandardInput::Kind::bytes) {
        setNonBlocking(process.m_inputDescriptor);
        // With nothing to send, closing now gives the child its end of input at once.
        if (process.m_pendingInput.empty()) closeDescriptor(process.m_inputDescriptor);
    }
    return process;
}

// The source is left with pid -1 and closed descriptors, so its destructor neither kills the child
// nor closes what has moved. The wait status is exchanged because a moved-from optional still
// holds a value.
Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_inputDescriptor(std::exchange(other.m_inputDescriptor, -1)),
      m_inputIsTerminal(other.m_inputIsTerminal),
      m_pendingInput(std::move(other.m_pendingInput)),
      m_outputDescriptor(std::exchange(other.m_outputDescriptor, -1)),
      m_errorDescriptor(std::exchange(other.m_errorDescriptor, -1)),
      m_waitStatus(std::exchange(other.m_waitStatus, std::nullopt)),
      m_result(std::move(other.m_result)) {}

// A child not yet reaped is killed and waited for, so that neither a process nor a zombie remains.
// SIGKILL cannot be caught, so the wait ends. A reaped child's pid may already be in use again and
// is left alone.
Process::~Process() {
    if (m_pid > 0 && !m_waitStatus) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    closeDescriptor(m_inputDescriptor);
    closeDescriptor(m_outputDescriptor);
    closeDescriptor(m_errorDescriptor);
}

// Repeats after partial writes: if 4096 of 10000 bytes are accepted, the next round offers the
// other 5904. A reader that has gone ends the loop quietly with EPIPE, since start ignores
// SIGPIPE.
void Process::writeInput(std::string_view data) {
    while (!data.empty() && m_inputDescriptor >= 0) {
        ssize_t written = ::write(m_inputDescriptor, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data.remove_prefix(static_cast<size_t>(written));
    }
}

void Process::closeInput() {
    // Closing a terminal's master would hang up the whole terminal rather than just end the input.
    // With default settings, a Ctrl-D byte written at the start of a line marks the end there.
    if (!m_inputIsTerminal) closeDescriptor(m_inputDescriptor);
}

// Records the only wait status the kernel gives for this child. For exit(3) the raw status on
// Linux is 768, from which WEXITSTATUS takes 3. ru_maxrss is already in KiB on Linux.
void Process::reap(int waitStatus, const struct rusage& usage) {
    m_waitStatus = waitStatus;
    m_result.peakResidentKiB = usage.ru_maxrss;
    if (WIFEXITED(waitStatus)) {
        m_result.exited = true;
        m_result.status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        m_result.signal = WTERMSIG(waitStatus);
    }
}

bool Process::hasEnded() {
    if (m_waitStatus) return true;
    int status = 0;
    struct rusage usage {};
    // With WNOHANG, wait4 returns 0 while the child runs. Once it returns the pid the child is
    // reaped, and the stored status answers later calls.
    if (wait4(m_pid, &status, WNOHANG, &usage) == m_pid) reap(status, usage);
    return m_waitStatus.has_value();
}

// Done only when both outputs have ended and the child is reaped. A grandchild that keeps an
// output open therefore holds this up, at most until the guard runs out.
RunResult Process::finish(std::chrono::seconds guard) {
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (m_outputDescriptor >= 0 || m_errorDescriptor >= 0 || !hasEnded()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            m_result.timedOut = true;
            kill(m_pid, SIGKILL);
            if (!m_waitStatus) {
                int status = 0;
                struct rusage usage {};
                wait4(m_pid, &status, 0, &usage);
                reap(status, usage);
            }
            // Output still waiting in the pipes is kept, so that a timed-out run can show how far
            // it got.
            drain(m_outputDescriptor, m_result.standardOutput);
            drain(m_errorDescriptor, m_result.standardError);
            break;
        }
        bool writing = !m_pendingInput.empty() && m_inputDescriptor >= 0 && !m_inputIsTerminal;
        // poll skips negative descriptors and leaves their revents at 0, so closed streams need no
        // separate handling.
        pollfd descriptors[3] = {{m_outputDescriptor, POLLIN, 0},
                                 {m_errorDescriptor, POLLIN, 0},
                                 {writing ? m_inputDescriptor : -1, POLLOUT, 0}};
        // Short slices: the child's end is seen by waitpid, not by poll.
        int slice = static_cast<int>(
            std::min<std::int64_t>(50, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
        // With 10 s left the slice is 50 ms. With 0.4 ms left the cast gives 0, which would make
        // poll return at once and the loop spin, so it waits at least 1 ms.
        poll(descriptors, 3, std::max(slice, 1));
        if (m_outputDescriptor >= 0) drain(m_outputDescriptor, m_result.standardOutput);
        if (m_errorDescriptor >= 0) drain(m_errorDescriptor, m_result.standardError);
        // A pipe whose reader has gone reports POLLERR. The write is tried even so, because its
        // EPIPE is what clears the pending input.
        if (writing && (descriptors[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t written = ::write(m_inputDescriptor, m_pendingInput.data(), m_pendingInput.size());
            if (written > 0) {
                m_pendingInput.erase(0, static_cast<size_t>(written));
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                m_pendingInput.clear();  // the reader has gone
            }
            // Closing after the last byte gives the child its end of input; a filter reading to
            // the end would otherwise wait until the guard.
            if (m_pendingInput.empty()) closeDescriptor(m_inputDescriptor);
        }
    }
    // An open pipe with nothing pending stays open until here, so a child that waits for its end
    // needs closeInput before finish.
    closeDescriptor(m_inputDescriptor);
    return m_result;
}

RunResult run(const Command& command, const Environment& environment, StandardInput input, std::chrono::seconds guard) {
    return Process::start(command, environment, std::move(input)).finish(guard);
}

// "2026-01-02 03:04:05.678 tool[42] started\n  detail\n" gives one entry with pid 42 and the text
// "started\n  detail". A line that does not match belongs to the entry before it; as the very
// first line it makes the whole text invalid. Empty text is valid and has no entries.
std::optional<std::vector<LogEntry>> parseLogEntries(std::string_view standardError) {
    static const std::regex kEntry(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) ([^ \[]+)\[(\d+)\] (.*)$)");
    std::vector<LogEntry> entries;
    if (standardError.empty()) return entries;
    // This also guarantees that each find below meets a newline, so `end + 1` never passes the end
    // of the text.
    if (!standardError.ends_with('\n')) return std::nullopt;
    std::string_view rest = standardError;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string line(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        std::smatch match;
        if (std::regex_match(line, match, kEntry)) {
            entries.push_back({match[1], match[2], static_cast<pid_t>(std::stol(match[3])), match[4]});
        } else if (!entries.empty()) {
            entries.back().text += "\n" + line;
        } else {
            return std::nullopt;
        }
    }
    return entries;
}

mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return 0;
    // Drops the file type and keeps the set-id and sticky bits: 0100640 becomes 0640. A failed
    // stat above also gives 0, the same as a file with no permissions.
    return status.st_mode & 07777;
}

// Searches the test's own PATH, not a sandbox's. Empty entries, which a shell takes as the current
// directory, are skipped.
std::optional<std::filesystem::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        std::filesystem::path candidate = std::filesystem::path(directory) / name;
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A missing file reads as empty; check for existence separately where the difference matters.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
}

Sandbox::Sandbox() {
    std::filesystem::create_directories(m_directory / "home");
    std::filesystem::create_directories(m_directory / "tmp");
    std::filesystem::create_directories(m_directory / "runtime");
    // Programs may refuse a runtime directory that others can enter; the XDG rules ask for mode
    // 0700.
    std::filesystem::permissions(m_directory / "runtime", std::filesystem::perms::owner_all);
    // PATH is fixed rather than inherited, so a user's own programs do not get in. The xdg
    // directories are only named here, not created.
    m_environment.set("PATH", "/usr/local/bin:/usr/bin:/bin")
        .set("LANG", "C.UTF-8")
        .set("HOME", m_directory / "home")
        .set("TMPDIR", m_directory / "tmp")
        .set("XDG_DATA_HOME", m_directory / "xdg/data")
        .set("XDG_CONFIG_HOME", m_directory / "xdg/config")
        .set("XDG_STATE_HOME", m_directory / "xdg/state")
        .set("XDG_CACHE_HOME", m_directory / "xdg/cache")
        .set("XDG_DATA_DIRS", m_directory / "xdg/data-dirs")
        .set("XDG_CONFIG_DIRS", m_directory / "xdg/config-dirs")
        .set("XDG_RUNTIME_DIR", m_directory / "runtime")
        .set("WRENLY_CENTRE_DIR", centreDirectory())
        .set("WRENLY_PRESENTER", "none");
    // DBUS_SESSION_BUS_ADDRESS, DISPLAY and WAYLAND_DISPLAY stay unset, and the runtime directory
    // holds no bus: the tests behave the same with or without a desktop around them (without
    // XDG_RUNTIME_DIR the tool would look for the user's bus in /run/user).

    // A sanitizer build checks the programs under test too, not only the test programs: they
    // need the sanitizers' settings, and a bus started by a test hands them on to the agent.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) m_environment.set(name, value);
    }
}

RunResult Sandbox::notifier(const std::vector<std::string>& arguments, StandardInput input,
                            OutputDevices outputs) const {
    return Process::start({notifierPath(), arguments, std::nullopt}, m_environment, std::move(input), outputs).finish();
}

// A failed expectation is recorded and the result is still returned, so the caller runs on after a
// failure.
RunResult Sandbox::notifierSucceeding(const std::vector<std::string>& arguments) const {
    RunResult result = notifier(arguments);
    EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
    EXPECT_EQ(result.standardError, "");
    return result;
}

// The caller gets a running process and ends it with finish; if the Process is destroyed before
// that, the program is killed.
Process Sandbox::startNotifier(const std::vector<std::string>& arguments, StandardInput input) const {
    return Process::start({notifierPath(), arguments, std::nullopt}, m_environment, std::move(input));
}

RunResult Sandbox::centre(const std::vector<std::string>& arguments, OutputDevices outputs) const {
    return Process::start({centrePath(), arguments, std::nullopt}, m_environment, StandardInput::nullDevice(), outputs)
        .finish();
}

nlohmann::ordered_json Sandbox::listCentre() const {
    RunResult listed = centre({"list"});
    EXPECT_TRUE(listed.exited && listed.status == 0) << describe(listed);
    // With exceptions off, malformed text gives a discarded value, which is not an array. It fails
    // the expectation below, and callers get an empty array they can still loop over.
    nlohmann::ordered_json notifications = nlohmann::ordered_json::parse(listed.standardOutput, nullptr, false);
    EXPECT_TRUE(notifications.is_array()) << describe(listed);
    if (!notifications.is_array()) return nlohmann::ordered_json::array();
    return notifications;
}

std::string deliveryDateText(const std::string& deliveredAt) {
    // "2026-12-16T13:39:23.123456Z" -> "2026-12-16 13:39:23 +0000"
    if (deliveredAt.size() < 19) return "";
    // The first 19 characters run up to the seconds, with the "T" at index 10. The fraction and
    // the "Z" are dropped, and as the offset is a fixed text, the input must be in UTC.
    std::string text = deliveredAt.substr(0, 19);
    text[10] = ' ';
    return text + " +0000";
}

}  // namespace wrenly::test

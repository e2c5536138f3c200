#pragma once

// Shared harness of the black-box tests: a private temporary directory per test, an explicit
// environment for the programs under test, and a runner that starts a built program with a
// chosen standard input and captures what it writes and how it ends.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::test {

/// The built programs under test.
std::string notifierPath();
std::string centrePath();

/// Whether wrenly-notifier is built static, handing the runs that may reach the desktop to
/// wrenly-notifier-session beside the modules (the build's WRENLY_STATIC_TOOL).
inline constexpr bool kStaticTool = WRENLY_STATIC_TOOL;

/// The project's version, as the build compiles it into the programs.
std::string projectVersion();

/// A file checked in under tests/store/fixtures.
std::filesystem::path fixturePath(std::string_view name);

/// The login name of the effective user, as the tool reports it.
std::string currentUserName();

/// How long a run may take before the harness kills it. A guard against hangs, not a measure.
inline constexpr std::chrono::seconds kGuardTimeout{60};

/// A fresh directory, removed with everything in it when the object goes.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

/// The complete environment of a started program: nothing of the test's own environment passes
/// through unless it is set here.
class Environment {
public:
    Environment& set(const std::string& name, const std::string& value);
    Environment& unset(const std::string& name);
    std::optional<std::string> get(const std::string& name) const;

    /// "NAME=VALUE" entries, for execve.
    std::vector<std::string> entries() const;

private:
    std::map<std::string, std::string> m_variables;
};

/// What a started program finds on its standard input.
class StandardInput {
public:
    enum class Kind {
        bytes,       // a pipe holding the given bytes, closed after them
        nullDevice,  // /dev/null
        terminal,    // the slave side of a fresh pseudo-terminal; nothing is ever typed into it
        openPipe,    // a pipe that stays open until the test closes it (Process::closeInput)
    };

    static StandardInput bytes(std::string data) { return StandardInput(Kind::bytes, std::move(data)); }
    static StandardInput nullDevice() { return StandardInput(Kind::nullDevice); }
    static StandardInput terminal() { return StandardInput(Kind::terminal); }
    static StandardInput openPipe() { return StandardInput(Kind::openPipe); }

    Kind kind() const { return m_kind; }
    const std::string& data() const { return m_data; }

private:
    explicit StandardInput(Kind kind, std::string data = {}) : m_kind(kind), m_data(std::move(data)) {}

    Kind m_kind;
    std::string m_data;
};

/// Where a started program's standard output or error goes: a pipe, or the slave side of a fresh
/// pseudo-terminal, in raw mode so that the bytes come back exactly as the program wrote them.
enum class OutputDevice { pipe, terminal };

struct OutputDevices {
    OutputDevice standardOutput = OutputDevice::pipe;
    OutputDevice standardError = OutputDevice::pipe;
};

/// How a started program ended and what it wrote.
struct RunResult {
    pid_t pid = -1;
    bool exited = false;  // ended by exit; `status` holds its exit status
    int status = -1;
    int signal = 0;         // the signal that ended it, when it did not exit
    bool timedOut = false;  // the harness killed it at the guard timeout
    std::string standardOutput;
    std::string standardError;
    /// The peak resident memory of the program, or of a descendant that was waited for when that
    /// was larger, in KiB.
    long peakResidentKiB = 0;
};

/// A printable summary of a run, for assertion messages.
std::string describe(const RunResult& result);

/// The program to start: `argumentZero` replaces the program's path as argv[0] when set.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::string> argumentZero;
};

/// A started program. Its output is collected by finish(); outputs of the size the tools write
/// fit in a pipe's buffer, so several processes can run side by side before they are finished.
class Process {
public:
    static Process start(const Command& command, const Environment& environment, StandardInput input,
                         OutputDevices outputs = {});

    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    ~Process();  // kills and reaps a child that was not finished

    pid_t pid() const { return m_pid; }

    /// Writes to an open pipe on the program's standard input (StandardInput::openPipe).
    void writeInput(std::string_view data);
    /// Closes the program's standard input pipe: the program then reads its end.
    void closeInput();

    /// Whether the program has ended already; does not wait.
    bool hasEnded();

    /// Waits until the program ends and its output is drained; kills it when the guard timeout
    /// passes first.
    RunResult finish(std::chrono::seconds guard = kGuardTimeout);

private:
    Process() = default;
    void reap(int waitStatus, const struct rusage& usage);

    pid_t m_pid = -1;
    int m_inputDescriptor = -1;  // our end of the input pipe, or the pseudo-terminal's master
    bool m_inputIsTerminal = false;
    std::string m_pendingInput;  // bytes still to write for StandardInput::bytes
    int m_outputDescriptor = -1;
    int m_errorDescriptor = -1;
    std::optional<int> m_waitStatus;
    RunResult m_result;
};

/// Starts the command and finishes it.
RunResult run(const Command& command, const Environment& environment, StandardInput input,
              std::chrono::seconds guard = kGuardTimeout);

/// One entry of the tools' log on standard error: "YYYY-MM-DD HH:MM:SS.mmm NAME[PID] TEXT".
struct LogEntry {
    std::string timestamp;
    std::string program;
    pid_t pid = 0;
    std::string text;
};

/// The entries that the standard error text holds; none when any part of it is not an entry
/// (a line that does not start an entry continues the text of the one before it).
std::optional<std::vector<LogEntry>> parseLogEntries(std::string_view standardError);

/// The permission bits of the file that the path leads to; 0 when there is none.
mode_t permissionsOf(const std::filesystem::path& path);

/// The program of that name on the test's PATH.
std::optional<std::filesystem::path> findProgram(const std::string& name);

/// The whole content of a file.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);

/// A private world for one test: its own temporary directory, a HOME and XDG directories inside
/// it, the centre in `centreDirectory()`, and no desktop (WRENLY_PRESENTER=none, no session bus,
/// no display). Tests adjust `environment()` before a run to try other settings.
class Sandbox {
public:
    Sandbox();

    const ScopedTempDir& directory() const { return m_directory; }
    Environment& environment() { return m_environment; }
    std::filesystem::path centreDirectory() const { return m_directory / "centre"; }
    std::filesystem::path storePath() const { return centreDirectory() / "centre.db"; }

    /// Runs wrenly-notifier; standard input is a terminal unless said otherwise, as when a user
    /// types the command at a shell.
    RunResult notifier(const std::vector<std::string>& arguments, StandardInput input = StandardInput::terminal(),
                       OutputDevices outputs = {}) const;
    /// Runs wrenly-notifier and fails the test unless it ends with status 0 and logs nothing.
    RunResult notifierSucceeding(const std::vector<std::string>& arguments) const;
    Process startNotifier(const std::vector<std::string>& arguments, StandardInput input) const;

    /// Runs wrenly-centre with the null device on standard input.
    RunResult centre(const std::vector<std::string>& arguments, OutputDevices outputs = {}) const;

    /// Every stored notification as `wrenly-centre list` prints it; fails the test when the
    /// command fails or prints something else than JSON. Only declared here: a test that calls it
    /// includes tests/support/centre_json.hpp, so that the others do not compile the JSON library.
    nlohmann::ordered_json listCentre() const;

private:
    ScopedTempDir m_directory;
    Environment m_environment;
};

/// The text form of a delivery date ("YYYY-MM-DD HH:MM:SS +0000") for a centre's "deliveredAt".
std::string deliveryDateText(const std::string& deliveredAt);

}  // namespace wrenly::test

/*
 * Starts and stops background servers for tests and finds the system programs they need.
 * ServerProcess wraps the server's command in setpriv and a shell, hands it to Process::start and
 * from then on works from the log file: start records where its output begins, waitForOutput
 * searches from a mark, and stop ends and reaps the process. The log is only appended to, so two
 * byte offsets are enough to tell one start's output from an earlier one's.
 */
#include "tests/support/server_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace wrenly::test {
namespace {

std::string systemError(const std::string& step) { return step + ": " + std::strerror(errno); }

// A file that cannot be opened gives an empty string, so a log that does not exist yet reads as no
// output.
std::string readFrom(const std::filesystem::path& path, std::uintmax_t offset) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uintmax_t sizeOf(const std::filesystem::path& path) {
    std::error_code missing;
    std::uintmax_t size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
}

}  // namespace

// Port 0 in the zeroed address makes the kernel choose a free port, and getsockname tells which
// one it took.
std::optional<std::uint16_t> unusedLoopbackPort(std::string& error) {
    int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        error = systemError("socket");
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool bound = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Composed before close, which may overwrite errno.
    if (!bound) error = systemError("cannot bind a port on 127.0.0.1");
    close(descriptor);
    if (!bound) return std::nullopt;
    return ntohs(address.sin_port);
}

std::optional<std::filesystem::path> findSystemProgram(const std::string& name) {
    if (std::optional<std::filesystem::path> found = findProgram(name)) return found;
    for (const char* directory : {"/usr/sbin/", "/sbin/"}) {
        std::filesystem::path candidate = directory + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

Environment systemEnvironment() {
    Environment environment;
    environment.set("PATH", "/usr/bin:/bin:/usr/sbin:/sbin").set("LANG", "C.UTF-8");
    return environment;
}

RunResult runSystemTool(const std::string& tool, const std::vector<std::string>& arguments) {
    std::optional<std::filesystem::path> program = findSystemProgram(tool);
    if (!program) {
        RunResult missing;
        missing.standardError = tool + " is not installed";
        return missing;
    }
    return run({program->string(), arguments, std::nullopt}, systemEnvironment(), StandardInput::nullDevice());
}

// Names are handled in the map's sorted order. The search resumes after the inserted value, so a
// value holding its own placeholder cannot loop: with PORT=22, "Port @PORT@" is replaced at 5 and
// searched again from 7.
std::string filledTemplate(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        std::string placeholder = "@" + name + "@";
        for (size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

ServerProcess::ServerProcess(std::filesystem::path logPath) : m_logPath(std::move(logPath)) {}

ServerProcess::~ServerProcess() { stop(); }

// True means only that the fork succeeded. A program that cannot be executed ends soon afterwards,
// which waitForOutput reports through `ended`.
bool ServerProcess::start(const Command& command, const Environment& environment, std::string& error) {
    m_startOffset = sizeOf(m_logPath);
    m_markOffset = m_startOffset;
    // setpriv has the server die with the test, should the test be killed before it stops it; the
    // shell sends its output to the log and becomes the server, so that its pid is the server's.
    Command wrapped{
        "/usr/bin/setpriv",
        {"--pdeathsig", "TERM", "--", "/bin/sh", "-c", "exec \"$0\" \"$@\" >>\"$LOG\" 2>&1", command.program},
        std::nullopt};
    // The shell takes command.program, the word after its script, as $0 and these as "$@", so no
    // argument is parsed as shell text.
    wrapped.arguments.insert(wrapped.arguments.end(), command.arguments.begin(), command.arguments.end());
    Environment withLog = environment;
    withLog.set("LOG", m_logPath.string());
    try {
        m_process.emplace(Process::start(wrapped, withLog, StandardInput::nullDevice()));
    } catch (const std::exception& failure) {
        error = "cannot start " + command.program + ": " + failure.what();
        return false;
    }
    return true;
}

bool ServerProcess::waitForOutput(std::string_view text, bool& ended, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Look at the process before reading: what a server wrote just before it ended counts.
        ended = !isRunning();
        // Everything since the mark is read again each time, so a text that reached the log in two
        // writes is still found.
        if (readFrom(m_logPath, m_markOffset).find(text) != std::string::npos) return true;
        if (ended || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ServerProcess::markOutput() { m_markOffset = sizeOf(m_logPath); }

void ServerProcess::stop() {
    if (!m_process) return;
    // hasEnded reaps a server that has gone, and its pid may then belong to another process, so
    // only one still running gets the signal.
    if (!m_process->hasEnded()) kill(m_process->pid(), SIGTERM);
    // Kills it when it does not end in time.
    m_process->finish(kServerDeadline);
    m_process.reset();
}

bool ServerProcess::isRunning() { return m_process && !m_process->hasEnded(); }

std::string ServerProcess::output() const { return readFrom(m_logPath, m_startOffset); }

}  // namespace wrenly::test

#include "tests/support/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

bool ServerProcess::start(const Command& command, const Environment& environment, std::string& error) {
    // Everything the child needs is built before the fork: after it only async-signal-safe calls.
    std::vector<std::string> arguments{command.argumentZero.value_or(command.program)};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = environment.entries();
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    m_startOffset = sizeOf(m_logPath);
    m_markOffset = m_startOffset;
    int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int nullDevice = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || nullDevice < 0) {
        error = systemError("cannot open the log " + m_logPath.string());
        if (log >= 0) close(log);
        if (nullDevice >= 0) close(nullDevice);
        return false;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The server dies with the test, should the test itself be killed before it stops it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(nullDevice, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(command.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(log);
    close(nullDevice);
    if (pid < 0) {
        error = systemError("cannot start " + command.program);
        return false;
    }
    m_pid = pid;
    return true;
}

bool ServerProcess::waitForOutput(std::string_view text, bool& ended, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Look at the process before reading: what a server wrote just before it ended counts.
        ended = !isRunning();
        if (readFrom(m_logPath, m_markOffset).find(text) != std::string::npos) return true;
        if (ended || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ServerProcess::markOutput() { m_markOffset = sizeOf(m_logPath); }

void ServerProcess::stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    auto end = std::chrono::steady_clock::now() + kServerDeadline;
    while (isRunning() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

bool ServerProcess::isRunning() {
    if (m_pid <= 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
    m_pid = -1;
    return false;
}

std::string ServerProcess::output() const { return readFrom(m_logPath, m_startOffset); }

}  // namespace wrenly::test

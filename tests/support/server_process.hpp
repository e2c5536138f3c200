#pragma once

// A server that a test runs in the background (sshd, mosquitto): its standard output and error go
// to a log file in the test's sandbox, it dies with the test, and the test stops exactly it, by pid.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.hpp"

namespace wrenly::test {

/// How long a server may take to come up or to go. A guard against hangs, not a measure.
inline constexpr std::chrono::seconds kServerDeadline{10};

/// A TCP port on 127.0.0.1 that nothing listened on a moment ago. Another process may take it
/// before the server does: callers start the server again on a fresh port when its bind fails.
std::optional<std::uint16_t> unusedLoopbackPort(std::string& error);

/// The program on PATH, or in /usr/sbin or /sbin where Debian puts servers and account tools
/// (absent from a user's PATH).
std::optional<std::filesystem::path> findSystemProgram(const std::string& name);

/// The environment of the servers and tools that the harness starts: a PATH and a locale, nothing
/// of the test's own.
Environment systemEnvironment();

/// Runs a system tool (ssh-keygen, openssl, useradd, …) found by findSystemProgram, with a
/// minimal environment of its own; a missing tool ends as a run that did not start.
RunResult runSystemTool(const std::string& tool, const std::vector<std::string>& arguments);

/// The text with every "@NAME@" of `values` replaced by its value: configuration files from templates.
std::string filledTemplate(std::string text, const std::map<std::string, std::string>& values);

class ServerProcess {
public:
    /// `logPath` collects the output of every start, one after the other.
    explicit ServerProcess(std::filesystem::path logPath);
    ~ServerProcess();  // stops the server
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool start(const Command& command, const Environment& environment, std::string& error);

    /// Waits until the server's output since the last mark (or since it started) holds `text`.
    /// False when the server ends first or the deadline passes; `ended` tells which.
    bool waitForOutput(std::string_view text, bool& ended, std::chrono::milliseconds deadline = kServerDeadline);
    /// Later waits look only at what the server writes from now on.
    void markOutput();

    /// Asks the server to end (SIGTERM) and waits; kills it when it does not end in time.
    void stop();

    bool isRunning();
    pid_t pid() const { return m_process ? m_process->pid() : -1; }

    /// What the server wrote since it started, for messages.
    std::string output() const;
    const std::filesystem::path& logPath() const { return m_logPath; }

private:
    std::filesystem::path m_logPath;
    std::uintmax_t m_startOffset = 0;  // where the current start's output begins in the log
    std::uintmax_t m_markOffset = 0;   // where waits begin to look
    std::optional<Process> m_process;
};

}  // namespace wrenly::test

#include "wrenly-centre-session/ssh_command.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/remote_listener.hpp"
#include "bus/session_bus.hpp"
#include "desktop-client/agent_client.hpp"
#include "store/centre_directory.hpp"
#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

// ssh's options that take a value (ssh(1)): the value is the rest of the word, or the next word.
constexpr std::string_view kOptionsWithValue = "BbcDEeFIiJLlmOoPpQRSWw";

/// Where HOST stands among ssh's arguments; none when they name no host.
std::optional<std::size_t> hostPosition(std::span<const char* const> arguments) {
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string_view word = arguments[index];
        if (word == "--") return index + 1 < arguments.size() ? std::optional(index + 1) : std::nullopt;
        if (word.size() < 2 || word.front() != '-') return index;
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            if (kOptionsWithValue.find(word[letter]) == std::string_view::npos) continue;
            if (letter + 1 == word.size()) ++index;  // the value is the next word
            break;
        }
    }
    return std::nullopt;
}

/// The text quoted for a POSIX shell, which reads it back as the one word it is.
std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char character : text) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

bool hasOption(std::span<const char* const> options, char letter) {
    for (std::string_view word : options) {
        if (word.size() >= 2 && word.front() == '-' && word[1] != '-' && word.find(letter) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

int failed(const std::string& error) {
    std::fprintf(stderr, "wrenly-centre: %s\n", error.c_str());
    return static_cast<int>(ExitStatus::failure);
}

}  // namespace

int runSshCommand(std::span<const char* const> arguments) {
    std::optional<std::size_t> host = hostPosition(arguments);
    if (!host) {
        std::fputs("wrenly-centre: ssh takes ssh's arguments, a HOST and a COMMAND, as ssh does\n", stderr);
        return static_cast<int>(ExitStatus::usage);
    }
    std::string error;
    GObjectPtr<GDBusConnection> connection = connectSessionBus(error);
    if (!connection) return failed("Cannot reach the agent for other machines: " + error);
    AgentClient agent(connection.get(), canonicalCentreDirectory());
    if (!agent.startAgentIfNeeded(error)) return failed("Cannot start the agent for other machines: " + error);

    // A fresh path each time: a socket that an earlier session left there never blocks the
    // forward. sshd makes it the remote user's alone (StreamLocalBindMask).
    GCharPtr random(g_uuid_string_random());
    std::string remotePath = std::string("/tmp/wrenly-notifier-") + random.get() + ".sock";
    std::string forward = "RemoteForward=" + remotePath + " " + RemoteListener::socketPath();

    std::span<const char* const> options = arguments.first(*host);
    std::span<const char* const> command = arguments.subspan(*host + 1);
    std::string remoteCommand = "env WRENLY_REMOTE_SOCKET=" + shellQuoted(remotePath) + " \"${SHELL:-/bin/sh}\"";
    if (command.empty()) {
        remoteCommand += " -l";
    } else {
        std::string joined;  // as ssh joins it for the remote shell
        for (std::string_view word : command) {
            if (!joined.empty()) joined += ' ';
            joined += word;
        }
        remoteCommand += " -c " + shellQuoted(joined);
    }

    std::vector<const char*> ssh = {"ssh", "-o", forward.c_str(), "-o", "ExitOnForwardFailure=yes"};
    // A shell of one's own on HOST needs a terminal, which ssh gives only without a command.
    if (command.empty() && !hasOption(options, 'T') && !hasOption(options, 't')) ssh.push_back("-t");
    ssh.insert(ssh.end(), options.begin(), options.end());
    ssh.push_back(arguments[*host]);
    ssh.push_back(remoteCommand.c_str());
    ssh.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) return failed(std::string("Cannot run ssh: ") + std::strerror(errno));
    if (child == 0) {
        execvp("ssh", const_cast<char* const*>(ssh.data()));
        std::fprintf(stderr, "wrenly-centre: Cannot run ssh: %s (is openssh-client installed?)\n", std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace wrenly

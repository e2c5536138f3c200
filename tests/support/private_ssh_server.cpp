/*
 * Runs an sshd on a loopback port for one test and builds the ssh commands that reach it. Starting
 * makes a host key and a client key, then picks a port and writes it into the server's
 * configuration, the client's configuration and the known hosts, which have to agree. It then
 * waits for sshd to log that it listens, and repeats the port step if another process got there
 * first. Commands for the remote side rely on those files, so they come after a successful start.
 */
#include "tests/support/private_ssh_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/test_user.hpp"

namespace wrenly::test {
namespace {

// sshd re-executes itself for every connection, so it must be started by its absolute path.
constexpr const char* kServerProgram = "/usr/sbin/sshd";
// sshd as root refuses to start without its privilege separation directory, which the package
// leaves to the init system to make.
constexpr const char* kPrivilegeSeparationDirectory = "/run/sshd";
// A port taken by another process between our look and sshd's bind: try a fresh one.
constexpr int kPortAttempts = 5;

constexpr const char* kServerConfiguration =
    R"(# A private server for one test: loopback only, its own host key, key logins for one account.
ListenAddress 127.0.0.1
Port @PORT@
HostKey @DIRECTORY@/host_key
PidFile none
AllowUsers @USER@
AuthorizedKeysFile @DIRECTORY@/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
# No PAM: the test's account has no password and no session of its own.
UsePAM no
# The sandbox's files belong to the test, not to the account that logs in.
StrictModes no
AllowStreamLocalForwarding yes
# A socket left by an earlier connection never blocks a new forward to the same path.
StreamLocalBindUnlink yes
X11Forwarding no
PrintMotd no
PrintLastLog no
UseDNS no
# As Debian's own configuration: the remote side must not need any other variable passed.
AcceptEnv LANG LC_*
LogLevel VERBOSE
)";

// ssh keeps the first value it finds for an option, so the alias's block stands before the general
// one. BatchMode turns any question into a failure instead of a hang. ExitOnForwardFailure ends
// ssh when a requested forward cannot be set up, rather than running the command without it.
constexpr const char* kClientConfiguration =
    R"(# Reaches the test's private server without a prompt and without the user's own ssh files.
Host @ALIAS@
    HostName 127.0.0.1
    Port @PORT@
    User @USER@
Host *
    IdentityFile @DIRECTORY@/client_key
    IdentitiesOnly yes
    IdentityAgent none
    UserKnownHostsFile @DIRECTORY@/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    CheckHostIP no
    UpdateHostKeys no
    BatchMode yes
    ExitOnForwardFailure yes
    ConnectTimeout 10
    ControlMaster no
    ControlPath none
    LogLevel ERROR
)";

// Drops the newline that ends a key file, so that the known_hosts entry can add its own.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// Checks sshd at the fixed path that start() runs, and the client tools by the same search that
// sshCommand() uses for ssh.
std::optional<std::string> PrivateSshServer::missingProgram() {
    if (access(kServerProgram, X_OK) != 0) return std::string(kServerProgram) + " is missing (install openssh-server)";
    for (const char* program : {"ssh", "ssh-keygen"}) {
        if (!findProgram(program)) return std::string(program) + " is not installed (install openssh-client)";
    }
    return std::nullopt;
}

PrivateSshServer::PrivateSshServer(Sandbox& sandbox, std::string user)
    : m_sandbox(sandbox),
      m_user(std::move(user)),
      m_directory(sandbox.directory() / "ssh"),
      m_clientConfiguration(m_directory / "ssh_config"),
      m_server(sandbox.directory() / "sshd.log") {}

bool PrivateSshServer::makeKeys(std::string& error) {
    std::filesystem::create_directories(m_directory);
    for (const char* key : {"host_key", "client_key"}) {
        RunResult made =
            runSystemTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", std::string("wrenly-test-") + key, "-f",
                                         (m_directory / key).string()});
        if (!made.exited || made.status != 0) {
            error = "ssh-keygen cannot make " + std::string(key) + ": " + describe(made);
            return false;
        }
    }
    // sshd reads the authorized keys as the account that logs in, not as root.
    std::filesystem::path authorizedKeys = m_directory / "authorized_keys";
    // The client key is the sole entry, so it is the one key that can log in.
    writeFile(authorizedKeys, readFile(m_directory / "client_key.pub"));
    if (chmod(authorizedKeys.c_str(), 0644) != 0) {
        error = "cannot open " + authorizedKeys.string() + " to others: " + std::strerror(errno);
        return false;
    }
    // A readable file is not enough: the account must also be able to pass through the directories
    // above it.
    return letOtherUsersReach(m_sandbox, authorizedKeys, error);
}

// Runs again for each port tried, as all three files name the port.
void PrivateSshServer::writeConfigurations() {
    std::map<std::string, std::string> values{
        {"DIRECTORY", m_directory.string()}, {"USER", m_user}, {"ALIAS", kHostAlias}, {"PORT", std::to_string(m_port)}};
    writeFile(m_directory / "sshd_config", filledTemplate(kServerConfiguration, values));
    writeFile(m_clientConfiguration, filledTemplate(kClientConfiguration, values));
    writeFile(m_directory / "known_hosts",
              "[127.0.0.1]:" + std::to_string(m_port) + " " + trimmed(readFile(m_directory / "host_key.pub")) + "\n");
}

bool PrivateSshServer::start(std::string& error) {
    if (std::optional<std::string> missing = missingProgram()) {
        error = *missing;
        return false;
    }
    // Needed only when sshd runs as root. A directory left from an earlier run is fine, hence the
    // pass for EEXIST.
    if (geteuid() == 0 && mkdir(kPrivilegeSeparationDirectory, 0755) != 0 && errno != EEXIST) {
        error = std::string("cannot make ") + kPrivilegeSeparationDirectory + ": " + std::strerror(errno);
        return false;
    }
    if (!makeKeys(error)) return false;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        std::optional<std::uint16_t> port = unusedLoopbackPort(error);
        if (!port) return false;
        m_port = *port;
        writeConfigurations();
        // -D keeps sshd in the foreground, so the process started here is the server itself and
        // can be stopped. -e sends its log to stderr, where the wait below can find it.
        Command server{kServerProgram, {"-D", "-e", "-f", (m_directory / "sshd_config").string()}, std::nullopt};
        if (!m_server.start(server, systemEnvironment(), error)) return false;
        bool ended = false;
        if (m_server.waitForOutput("Server listening on 127.0.0.1 port " + std::to_string(m_port), ended)) return true;
        // A server that is still running but silent, or that ended for another reason, would fare
        // no better on a new port. Only an ended sshd that reports the address in use goes on to
        // the next attempt.
        if (!ended || m_server.output().find("Address already in use") == std::string::npos) {
            error = std::string("sshd did not come up") + (ended ? " (it ended)" : " in time") + "; its log:\n" +
                    m_server.output();
            m_server.stop();
            return false;
        }
    }
    error = "sshd found no free port in " + std::to_string(kPortAttempts) + " attempts; its log:\n" + m_server.output();
    return false;
}

Command PrivateSshServer::sshCommand(const std::string& remoteCommand,
                                     const std::vector<SocketForward>& forwards) const {
    // If ssh is not found, the usual path stands in, so a command is still returned and the
    // failure shows when it runs.
    Command command{
        findProgram("ssh").value_or("/usr/bin/ssh").string(), {"-F", m_clientConfiguration.string()}, std::nullopt};
    // Each forward opens a socket on the server's side and carries its connections back to the
    // local one: remote /tmp/r.sock and local /tmp/l.sock give "-R /tmp/r.sock:/tmp/l.sock".
    for (const SocketForward& forward : forwards) {
        command.arguments.push_back("-R");
        command.arguments.push_back(forward.remote.string() + ":" + forward.local.string());
    }
    // The options come before the host, because ssh takes what follows it as the remote command.
    command.arguments.push_back(kHostAlias);
    command.arguments.push_back(remoteCommand);
    return command;
}

RunResult PrivateSshServer::runRemote(const std::string& remoteCommand,
                                      const std::vector<SocketForward>& forwards) const {
    // With the null device as input, a remote command that reads stdin meets its end at once
    // instead of waiting on the terminal.
    return run(sshCommand(remoteCommand, forwards), m_sandbox.environment(), StandardInput::nullDevice());
}

}  // namespace wrenly::test

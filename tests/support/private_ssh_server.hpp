#pragma once

// A private OpenSSH server for one test: Debian's sshd on 127.0.0.1 and a free port, with its own
// configuration, host key and authorized key in the test's sandbox, letting one account log in
// with the harness's key; and a client configuration with which `ssh -F CONFIG HOST` reaches it
// without a prompt. It never depends on, or touches, a system sshd.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/server_process.hpp"
#include "tests/support/test_support.hpp"

namespace wrenly::test {

/// A unix socket forwarded from the server's side back to the test's (ssh -R REMOTE:LOCAL): a
/// connection to `remote`, made on the server's side, reaches the socket at `local`.
struct SocketForward {
    std::filesystem::path remote;
    std::filesystem::path local;
};

class PrivateSshServer {
public:
    /// The host name under which the client configuration knows the server.
    static constexpr const char* kHostAlias = "wrenly-test-server";

    /// The reason the server cannot run here (a missing program), or nullopt.
    static std::optional<std::string> missingProgram();

    /// `user` is the one account that may log in; the server's files go to the sandbox's "ssh".
    PrivateSshServer(Sandbox& sandbox, std::string user);

    /// Makes the keys and the configurations and starts sshd; false, with the reason and sshd's
    /// log, when it does not come up.
    bool start(std::string& error);
    void stop() { m_server.stop(); }

    std::uint16_t port() const { return m_port; }
    /// For `ssh -F`: knows kHostAlias, the server's host key and the harness's identity, and ends
    /// ssh when a forward cannot be set up (ExitOnForwardFailure).
    const std::filesystem::path& clientConfiguration() const { return m_clientConfiguration; }

    /// ssh's command line that runs `remoteCommand` with the user's shell on the server, with
    /// the forwards set up before it runs.
    Command sshCommand(const std::string& remoteCommand, const std::vector<SocketForward>& forwards = {}) const;
    /// Runs it with the sandbox's environment.
    RunResult runRemote(const std::string& remoteCommand, const std::vector<SocketForward>& forwards = {}) const;

    /// What sshd logged, for messages.
    std::string log() const { return m_server.output(); }

private:
    bool makeKeys(std::string& error);
    void writeConfigurations();

    Sandbox& m_sandbox;
    std::string m_user;
    std::filesystem::path m_directory;
    std::filesystem::path m_clientConfiguration;
    std::uint16_t m_port = 0;
    ServerProcess m_server;
};

}  // namespace wrenly::test

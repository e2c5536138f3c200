#pragma once

// A private MQTT broker for one test: Debian's mosquitto on 127.0.0.1 and a free port, with its
// configuration, password file, ACL and persistence in the test's sandbox, and in TLS mode its
// own CA and server certificate made with openssl. No anonymous clients; each machine may write
// only PREFIX/post/NAME/# and read only PREFIX/reply/NAME/#, NAME being its user name on the
// broker; the desktop's user may read PREFIX/post/# and write PREFIX/reply/#.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/server_process.hpp"
#include "tests/support/test_support.hpp"

namespace wrenly::test {

class PrivateBroker {
public:
    enum class Transport { plain, tls };

    /// The broker user that the ACL gives the desktop's rights.
    static constexpr const char* kDesktopUser = "desktop";
    static constexpr const char* kTopicPrefix = "wrenly";

    /// The reason the broker cannot run here (a missing program), or nullopt.
    static std::optional<std::string> missingProgram(Transport transport = Transport::plain);

    /// The broker's files go to the sandbox's "broker".
    explicit PrivateBroker(Sandbox& sandbox, Transport transport = Transport::plain);

    /// Adds a user, or sets its password anew. A running broker reloads its files (SIGHUP).
    /// mosquitto 2.0.11 drops, at a reload, the offline sessions that it restored from its
    /// persistence at start: add users before start() when a test restarts the broker.
    bool addUser(const std::string& name, const std::string& password, std::string& error);

    /// Makes the configuration (and the certificates in TLS mode) and starts mosquitto; false,
    /// with the reason and mosquitto's log, when it does not come up.
    bool start(std::string& error);
    /// Ends mosquitto as a service manager does (SIGTERM): it saves its persistence first.
    void stop() { m_server.stop(); }
    /// Stops and starts it again on the same port, with the sessions and queued messages that it saved.
    bool restart(std::string& error);
    bool isRunning() { return m_server.isRunning(); }

    std::uint16_t port() const { return m_port; }
    /// The CA that signed the server's certificate (for 127.0.0.1 and localhost); empty in plain mode.
    std::filesystem::path caFile() const;

    /// Waits until the client with that id subscribes to the filter with that QoS, by the broker's
    /// log, once since the last wait (or start); a guard against hangs, not a measure.
    bool waitForSubscription(const std::string& clientId, const std::string& topicFilter, int qos = 1,
                             std::chrono::milliseconds deadline = kServerDeadline);

    /// What mosquitto logged since it last started, for messages.
    std::string log() const { return m_server.output(); }

private:
    bool makeCertificates(std::string& error);
    void writeConfiguration();
    bool startOnPort(std::string& error, bool& portTaken);

    Sandbox& m_sandbox;
    Transport m_transport;
    std::filesystem::path m_directory;
    std::uint16_t m_port = 0;
    ServerProcess m_server;
};

}  // namespace wrenly::test

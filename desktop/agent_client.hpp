#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wrenly {

/// The tool's side of the agent (org.wrenly.NotificationCentre1, served by `wrenly-centre serve`).
/// The agent serves the centre of its own environment, so every call first makes sure that it
/// keeps its notifications in the same centre directory as this run.
class AgentClient {
public:
    /// The connection must outlive the client.
    explicit AgentClient(GDBusConnection* connection) : m_connection(connection) {}

    /// Makes sure an agent for `centreDirectory` runs: the bus starts it when it has its service
    /// file, otherwise, or when the bus fails to start it, this starts `wrenly-centre serve` from
    /// beside the running program and waits for it at most 2 s.
    bool reachAgent(const std::string& centreDirectory, std::string& error);

    /// Asks the running agent to show the stored notification; `reply` runs from the event loop
    /// with an empty error once the server has shown it, or with the reason, at the latest after 10 s.
    void present(std::int64_t identifier, std::function<void(const std::string& error)> reply);

    /// Takes the notifications off the screen and returns once the agent has done so. Without a
    /// running agent nothing is shown, and nothing is done.
    bool withdraw(const std::vector<std::int64_t>& identifiers, const std::string& centreDirectory, std::string& error);

private:
    enum class AgentStart { byBus, never };
    /// The running agent's centre directory; `absent` when no agent runs (and none was started,
    /// or the bus failed to start it).
    bool agentCentreDirectory(AgentStart start, std::string& directory, bool& absent, std::string& error);
    bool startAgent(const std::string& centreDirectory, std::string& error);

    GDBusConnection* m_connection;
};

}  // namespace wrenly

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop-loader/agent_socket_protocol.hpp"
#include "system/file_descriptor.hpp"

namespace wrenly {

/// The tool's connection to a running agent's local socket (agent_socket_protocol.hpp): a
/// delivery's present and withdrawal without a bus client, and so without GIO.
class AgentSocketClient {
public:
    /// Connects to the agent that serves `centreDirectory` on the bus at `busAddress`. None when no
    /// agent listens there, or the one that does runs as another user.
    static std::unique_ptr<AgentSocketClient> connect(const std::string& busAddress,
                                                      const std::string& centreDirectory);

    enum class Answer {
        answered,  // `answer` holds the agent's shown or refused
        none,      // the agent closed the connection without answering: the call may go through the bus
        failed,    // `error` says why; the agent may still show the notification
    };

    /// Asks the agent to show the stored delivery under way, as the bus's Present does, and waits
    /// for its answer as long as a call on the bus would.
    Answer present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                   SocketMessage& answer, std::string& error);

    /// Tells the agent that the notifications left the centre, without waiting for it. False when
    /// the connection no longer takes it.
    bool withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed);

private:
    AgentSocketClient(int socket, std::string centreDirectory)
        : m_socket(socket), m_centreDirectory(std::move(centreDirectory)) {}
    bool send(const std::string& frame);

    FileDescriptor m_socket;
    std::string m_centreDirectory;
    std::string m_received;  // bytes of a frame not yet whole
};

}  // namespace wrenly

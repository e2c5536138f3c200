#pragma once

#include <glib.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "agent/agent_service.hpp"
#include "system/file_descriptor.hpp"

namespace wrenly {

/// The agent's local socket (desktop-loader/agent_socket_protocol.hpp), beside its bus interface:
/// the present and withdraw of a delivery, for a tool that then needs no bus client. Only
/// processes of the agent's own user may connect (SO_PEERCRED); the calls are checked as on the
/// bus (the centre directory, the count of notifications) and reach the same handler, which takes
/// only the centre's ids from them.
class LocalSocketService {
public:
    /// Listens at `path` in the user's private socket directory, made when missing; a socket left
    /// there by an agent that ended is replaced. The handler must outlive the service.
    static std::unique_ptr<LocalSocketService> listen(const std::string& path, AgentService::Handler& handler,
                                                      std::string centreDirectory, std::string& error);
    ~LocalSocketService();
    LocalSocketService(const LocalSocketService&) = delete;
    LocalSocketService& operator=(const LocalSocketService&) = delete;

    /// Takes no new connections and removes the socket, so that the next tool goes through the
    /// bus to the next agent; the calls on open connections are still answered.
    void stopListening();

private:
    struct Connection;
    LocalSocketService(int socket, std::string path, AgentService::Handler& handler, std::string centreDirectory);
    static gboolean connectionWaiting(gint socket, GIOCondition condition, gpointer data);
    static gboolean bytesArrived(gint socket, GIOCondition condition, gpointer data);
    void accept();
    /// False when the connection is to be closed.
    bool received(const std::shared_ptr<Connection>& connection);

    FileDescriptor m_socket;
    std::string m_path;
    dev_t m_device = 0;  // of the socket file, removed at the end only while it is still ours
    ino_t m_inode = 0;
    unsigned m_listenSource = 0;
    AgentService::Handler& m_handler;
    std::string m_centreDirectory;
    std::map<int, std::shared_ptr<Connection>> m_connections;
};

}  // namespace wrenly

#include "broker/mosquitto_main_loop.hpp"

namespace wrenly {
namespace {

// Keep-alive pings and retries of unacknowledged messages are due in seconds, not less.
constexpr guint kMiscellaneousSeconds = 1;
// Packets read at one wake-up; the loop comes back for the rest, between other events.
constexpr int kPacketsPerWakeUp = 64;

}  // namespace

MosquittoMainLoop::MosquittoMainLoop(struct mosquitto* client)
    : m_client(client), m_timer(g_timeout_source_new_seconds(kMiscellaneousSeconds)) {
    g_source_set_callback(m_timer.get(), miscellaneousDue, this, nullptr);
    g_source_attach(m_timer.get(), g_main_context_get_thread_default());
}

/// A source that watches one socket, whose conditions change as the client's wishes do.
struct MosquittoMainLoop::SocketWatch {
    GSource source;
    MosquittoMainLoop* loop;
};

void MosquittoMainLoop::followClient() {
    int socket = mosquitto_socket(m_client);
    if (socket != m_socket || !m_socketWatch) {
        m_socketWatch.reset();
        m_socketTag = nullptr;
        m_socket = socket;
        if (socket < 0) return;
        // Dispatched whenever the socket is ready for what is asked of it.
        static GSourceFuncs functions = {nullptr, nullptr, dispatchSocket, nullptr, nullptr, nullptr};
        m_socketWatch.reset(g_source_new(&functions, sizeof(SocketWatch)));
        reinterpret_cast<SocketWatch*>(m_socketWatch.get())->loop = this;
        m_socketTag = g_source_add_unix_fd(m_socketWatch.get(), socket, G_IO_IN);
        g_source_attach(m_socketWatch.get(), g_main_context_get_thread_default());
    }
    bool writing = mosquitto_want_write(m_client);
    g_source_modify_unix_fd(m_socketWatch.get(), m_socketTag, writing ? GIOCondition(G_IO_IN | G_IO_OUT) : G_IO_IN);
}

gboolean MosquittoMainLoop::dispatchSocket(GSource* source, GSourceFunc, gpointer) {
    MosquittoMainLoop* loop = reinterpret_cast<SocketWatch*>(source)->loop;
    loop->socketReady(g_source_query_unix_fd(source, loop->m_socketTag));
    return G_SOURCE_CONTINUE;
}

void MosquittoMainLoop::socketReady(GIOCondition condition) {
    // Each call may end in the client's disconnect callback, which drops the client's socket: the
    // watch follows the client afterwards, never the socket it woke for.
    if (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)) mosquitto_loop_read(m_client, kPacketsPerWakeUp);
    if ((condition & G_IO_OUT) && mosquitto_socket(m_client) >= 0) mosquitto_loop_write(m_client, 1);
    followClient();
}

gboolean MosquittoMainLoop::miscellaneousDue(gpointer data) {
    auto* loop = static_cast<MosquittoMainLoop*>(data);
    if (mosquitto_socket(loop->m_client) >= 0) mosquitto_loop_misc(loop->m_client);
    loop->followClient();
    return G_SOURCE_CONTINUE;
}

}  // namespace wrenly

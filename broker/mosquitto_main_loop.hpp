#pragma once

#include <glib.h>
#include <mosquitto.h>

#include "system/glib_handles.hpp"

namespace wrenly {

/// Drives one libmosquitto client from the thread-default GLib main context, so that its callbacks
/// run on the main loop like every other event and no thread of libmosquitto's own exists: the
/// client's socket is watched for reading, and for writing while mosquitto_want_write says that it
/// has something to send; mosquitto_loop_misc runs every second for keep-alives and retries.
///
/// Whoever changes the client's connection (connects, publishes, subscribes, disconnects) calls
/// followClient() afterwards, so that the watch follows the client's socket as it is now. A lost
/// connection reaches the client's disconnect callback from inside the loop; the watch then lets
/// go of the closed socket by itself.
class MosquittoMainLoop {
public:
    /// `client` must outlive this; it is not owned.
    explicit MosquittoMainLoop(struct mosquitto* client);
    ~MosquittoMainLoop() = default;
    MosquittoMainLoop(const MosquittoMainLoop&) = delete;
    MosquittoMainLoop& operator=(const MosquittoMainLoop&) = delete;

    /// Watches the client's socket as it is now (none after a disconnect), for writing too while
    /// it has something to send.
    void followClient();

private:
    struct SocketWatch;
    static gboolean dispatchSocket(GSource* source, GSourceFunc, gpointer);
    void socketReady(GIOCondition condition);
    static gboolean miscellaneousDue(gpointer data);

    struct mosquitto* m_client;
    int m_socket = -1;
    GSourcePtr m_socketWatch;
    gpointer m_socketTag = nullptr;  // the socket's tag in m_socketWatch
    GSourcePtr m_timer;
};

}  // namespace wrenly

#pragma once

// A notification server that the test scripts, on a test's bus: it owns
// org.freedesktop.Notifications like any server, and answers Notify at once, after a delay that
// the test chooses (a server under load), or with an error. It keeps what it shows by its own
// account, so that a test sees exactly what a failed run left on the screen. It runs on a thread
// of its own, so that it answers while the test waits for the programs.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/glib_handles.hpp"

namespace wrenly::test {

class ScriptedNotificationServer {
public:
    enum class Answer { atOnce, late, refusal };

    ScriptedNotificationServer() = default;
    ~ScriptedNotificationServer();
    ScriptedNotificationServer(const ScriptedNotificationServer&) = delete;
    ScriptedNotificationServer& operator=(const ScriptedNotificationServer&) = delete;

    /// Connects to the bus at that address and takes the server's name, which must be free.
    bool start(const std::string& busAddress, std::string& error);

    /// How it answers the Notify calls that come from now on. A late answer comes `delay` after the
    /// call, and the notification appears with it.
    void answerNotify(Answer answer, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    /// The summaries of the notifications on its screen, sorted.
    std::vector<std::string> shownSummaries() const;
    /// How many Notify calls it has answered by showing the notification.
    std::size_t notifiesAnswered() const;

private:
    struct Shown {
        std::string summary;
    };

    void run();
    static void methodCalled(GDBusConnection* connection, const gchar* sender, const gchar* objectPath,
                             const gchar* interfaceName, const gchar* methodName, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data);
    void notify(GVariant* parameters, GDBusMethodInvocation* invocation);
    /// Shows the notification (in place of `replaces` when that one is shown) and answers with its id.
    void show(std::uint32_t replaces, const std::string& summary, GDBusMethodInvocation* invocation);

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GObjectPtr<GDBusConnection> m_connection;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    Answer m_answer = Answer::atOnce;
    std::chrono::milliseconds m_delay{0};
    std::map<std::uint32_t, Shown> m_shown;
    std::uint32_t m_nextIdentifier = 1;
    std::size_t m_notifiesAnswered = 0;
};

}  // namespace wrenly::test

#include "wrenly-centre-session/output_queue.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace wrenly {

// What the event loop's thread and the writer share. The writer holds it too, so that it stays
// while a write of the writer waits after the queue is gone.
struct OutputQueue::Shared {
    Shared(int descriptor, std::size_t limit, std::function<void()> failed)
        : descriptor(descriptor),
          limit(limit),
          context(g_main_context_ref_thread_default()),
          failed(std::move(failed)) {}
    ~Shared() { g_main_context_unref(context); }

    const int descriptor;
    const std::size_t limit;
    GMainContext* const context;  // where the callbacks run
    bool alive = true;            // the queue still stands; read and written in the context's thread only
    std::function<void()> failed;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> waiting;
    std::size_t waitingBytes = 0;  // of `waiting` and of the bytes being written
    bool writeFailed = false;
    std::function<void()> written;  // to run once nothing waits

    // Runs the callback from the main context, on its next iteration, unless the queue is gone by then.
    static void post(const std::shared_ptr<Shared>& shared, std::function<void()> callback);
    void writeUntilFailure(const std::shared_ptr<Shared>& self);
};

void OutputQueue::Shared::post(const std::shared_ptr<Shared>& shared, std::function<void()> callback) {
    struct Posted {
        std::shared_ptr<Shared> shared;
        std::function<void()> callback;
    };
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) {
            auto* posted = static_cast<Posted*>(data);
            if (posted->shared->alive && posted->callback) posted->callback();
            return G_SOURCE_REMOVE;
        },
        new Posted{shared, std::move(callback)}, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, shared->context);
    g_source_unref(source);
}

void OutputQueue::Shared::writeUntilFailure(const std::shared_ptr<Shared>& self) {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return !waiting.empty(); });
        std::string bytes = std::move(waiting.front());
        waiting.pop_front();
        lock.unlock();
        std::string_view left = bytes;
        while (!left.empty()) {
            ssize_t count = ::write(descriptor, left.data(), left.size());
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            left.remove_prefix(static_cast<std::size_t>(count));
        }
        lock.lock();
        if (!left.empty()) {
            writeFailed = true;
            changed.notify_all();
            lock.unlock();
            post(self, std::move(failed));
            return;
        }
        waitingBytes -= bytes.size();
        if (waitingBytes == 0) {
            changed.notify_all();
            if (written) post(self, std::exchange(written, nullptr));
        }
    }
}

OutputQueue::OutputQueue(int descriptor, std::size_t limit, std::function<void()> failed)
    : m_shared(std::make_shared<Shared>(descriptor, limit, std::move(failed))) {
    std::thread([shared = m_shared] { shared->writeUntilFailure(shared); }).detach();
}

OutputQueue::~OutputQueue() { m_shared->alive = false; }

bool OutputQueue::push(std::string bytes) {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->writeFailed) return true;  // dropped: the failure is told on its own
    if (m_shared->waitingBytes + bytes.size() > m_shared->limit) return false;
    m_shared->waitingBytes += bytes.size();
    m_shared->waiting.push_back(std::move(bytes));
    m_shared->changed.notify_all();
    return true;
}

void OutputQueue::whenWritten(std::function<void()> written) {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->writeFailed) return;
    if (m_shared->waitingBytes == 0) {
        Shared::post(m_shared, std::move(written));
    } else {
        m_shared->written = std::move(written);
    }
}

bool OutputQueue::flush() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait(lock, [&] { return m_shared->waitingBytes == 0 || m_shared->writeFailed; });
    return !m_shared->writeFailed;
}

}  // namespace wrenly

#pragma once

#include <glib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace wrenly {

/// Writes to a descriptor from a thread of its own, so that the event loop never waits for a
/// reader that is slow or stalled, and holds at most `limit` bytes that wait for it: what comes
/// faster than the reader takes it is refused, never gathered without end.
class OutputQueue {
public:
    /// `failed` runs from the thread-default main context of this call when a write fails: the
    /// rest is not written. The descriptor must stay open while the process runs.
    OutputQueue(int descriptor, std::size_t limit, std::function<void()> failed);
    /// Leaves the thread to end with the process when a write of it waits for a stalled reader.
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    /// Queues the bytes; false, and nothing queued, when the bytes waiting would pass the limit.
    bool push(std::string bytes);

    /// `written` runs from the main context once nothing waits any more (at once when nothing
    /// does), unless a write fails first.
    void whenWritten(std::function<void()> written);

    /// Waits until everything queued is written, or a write failed; false after a failure.
    bool flush();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace wrenly

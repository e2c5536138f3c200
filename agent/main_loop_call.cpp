/*
 * Turns a C++ callable into a one-shot GLib source. newSource picks the kind of source from the
 * delay, and runOnMainLoop moves the callable to the heap, ties its lifetime to the source and
 * attaches that. The cancellable variant wraps the callable in a check and goes the same way, but
 * gives up the handle.
 */
#include "agent/main_loop_call.hpp"

#include <memory>
#include <utility>

namespace wrenly {
namespace {

using Callback = std::function<void()>;

GSource* newSource(std::chrono::milliseconds delay) {
    using std::chrono::seconds;
    if (delay == std::chrono::milliseconds(0)) return g_idle_source_new();
    // 8000 ms becomes a timer of 8 seconds; 1500 ms leaves a remainder and keeps millisecond
    // precision below.
    if (delay % seconds(1) == std::chrono::milliseconds(0)) {
        return g_timeout_source_new_seconds(static_cast<guint>(std::chrono::duration_cast<seconds>(delay).count()));
    }
    return g_timeout_source_new(static_cast<guint>(delay.count()));
}

}  // namespace

GSourcePtr runOnMainLoop(Callback callback, std::chrono::milliseconds delay, int idlePriority) {
    GSourcePtr source(newSource(delay));
    if (delay == std::chrono::milliseconds(0)) g_source_set_priority(source.get(), idlePriority);
    // The source owns the callback from here on, and frees it whether it ran or was dropped first.
    auto owned = std::make_unique<Callback>(std::move(callback));
    g_source_set_callback(
        source.get(),
        [](gpointer data) {
            (*static_cast<Callback*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned.release(), [](gpointer data) { delete static_cast<Callback*>(data); });
    g_source_attach(source.get(), g_main_context_get_thread_default());
    return source;
}

void runOnMainLoopUnlessCancelled(Callback callback, GCancellable* cancellable, int idlePriority) {
    // The queued call holds its own reference, as it may outlive the caller's; shared_ptr keeps
    // the lambda copyable, which std::function requires.
    std::shared_ptr<GCancellable> watched(G_CANCELLABLE(g_object_ref(cancellable)), g_object_unref);
    GSourcePtr source = runOnMainLoop(
        [watched = std::move(watched), callback = std::move(callback)] {
            // Cancelling does not remove the source: it still fires, and then does nothing.
            if (!g_cancellable_is_cancelled(watched.get())) callback();
        },
        {}, idlePriority);
    // Attached, the context holds it until it has run.
    g_source_unref(source.release());
}

// A null failure, as after success, gives false.
bool cancelledByOwner(const GError* failure) { return g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace wrenly

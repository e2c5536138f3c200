#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>

#include "system/glib_handles.hpp"

namespace wrenly {

/// Runs `callback` once from the thread-default main context of this moment: after `delay` (at
/// G_PRIORITY_DEFAULT), or with no delay once the context is idle (at `idlePriority`). Dropping the
/// returned source before then cancels it. A delay of whole seconds lets GLib wake up for it
/// together with other timers.
GSourcePtr runOnMainLoop(std::function<void()> callback, std::chrono::milliseconds delay = {},
                         int idlePriority = G_PRIORITY_DEFAULT_IDLE);

/// As runOnMainLoop with no delay, for an owner that keeps no source: the callback does not run
/// once `cancellable` is cancelled, which its owner does when it goes.
void runOnMainLoopUnlessCancelled(std::function<void()> callback, GCancellable* cancellable,
                                  int idlePriority = G_PRIORITY_DEFAULT_IDLE);

/// Whether an async call ended because its owner cancelled it: its callback then touches nothing
/// of the owner, which may be gone.
bool cancelledByOwner(const GError* failure);

}  // namespace wrenly

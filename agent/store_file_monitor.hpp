#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "system/glib_handles.hpp"

namespace wrenly {

/// Tells when the file at the store's path is removed, replaced (moved over, or moved away) or
/// made anew, from the thread-default main context of its making; not when its bytes change.
/// Through inotify, which watches the file's directory, and that directory's parents while it is
/// missing.
class StoreFileMonitor {
    /// Only watch() makes a monitor, connected to its file's changes.
    struct Watching {
        explicit Watching() = default;
    };

public:
    using Changed = std::function<void()>;

    /// None, with the reason, when the path cannot be watched.
    static std::unique_ptr<StoreFileMonitor> watch(const std::string& path, Changed changed, std::string& error);
    StoreFileMonitor(Watching, GObjectPtr<GFileMonitor> monitor, Changed changed);
    ~StoreFileMonitor();
    StoreFileMonitor(const StoreFileMonitor&) = delete;
    StoreFileMonitor& operator=(const StoreFileMonitor&) = delete;

private:
    static void fileChanged(GFileMonitor* monitor, GFile* file, GFile* otherFile, GFileMonitorEvent event,
                            gpointer data);

    GObjectPtr<GFileMonitor> m_monitor;
    Changed m_changed;
};

}  // namespace wrenly

#include "agent/store_file_monitor.hpp"

namespace wrenly {

std::unique_ptr<StoreFileMonitor> StoreFileMonitor::watch(const std::string& path, Changed changed,
                                                          std::string& error) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GErrorPtr failure;
    // WATCH_MOVES: a file moved over the store is one event that names it, not a deletion and a creation.
    GObjectPtr<GFileMonitor> monitor(
        g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, GErrorSlot(failure)));
    if (!monitor) {
        error = "cannot watch the notification store " + path + ": " + failure->message;
        return nullptr;
    }
    auto watching = std::make_unique<StoreFileMonitor>(Watching(), std::move(monitor), std::move(changed));
    g_signal_connect(watching->m_monitor.get(), "changed", G_CALLBACK(fileChanged), watching.get());
    return watching;
}

StoreFileMonitor::StoreFileMonitor(Watching, GObjectPtr<GFileMonitor> monitor, Changed changed)
    : m_monitor(std::move(monitor)), m_changed(std::move(changed)) {}

StoreFileMonitor::~StoreFileMonitor() {
    g_signal_handlers_disconnect_by_data(m_monitor.get(), this);
    g_file_monitor_cancel(m_monitor.get());
}

void StoreFileMonitor::fileChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    switch (event) {
        case G_FILE_MONITOR_EVENT_DELETED:
        case G_FILE_MONITOR_EVENT_CREATED:
        case G_FILE_MONITOR_EVENT_MOVED_IN:
        case G_FILE_MONITOR_EVENT_MOVED_OUT:
        case G_FILE_MONITOR_EVENT_RENAMED:
            static_cast<StoreFileMonitor*>(data)->m_changed();
            break;
        default:
            // Writes and attributes: the same file, which the agent reads as it is.
            break;
    }
}

}  // namespace wrenly

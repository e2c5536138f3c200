#pragma once

#include <glib.h>

#include <optional>

#include "system/exit_status.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// The run's GLib main loop, and the status the run ends with.
class MainLoop {
public:
    MainLoop() : m_loop(g_main_loop_new(nullptr, FALSE)) {}

    /// Runs until quit, and gives the status that quit was given.
    ExitStatus run() {
        if (!m_status) g_main_loop_run(m_loop.get());
        return *m_status;
    }

    /// Ends the run with the status; the first status given is the run's.
    void quit(ExitStatus status) {
        if (!m_status) m_status = status;
        g_main_loop_quit(m_loop.get());
    }

private:
    GMainLoopPtr m_loop;
    std::optional<ExitStatus> m_status;
};

}  // namespace wrenly

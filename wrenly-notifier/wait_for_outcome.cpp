/*
 * Turns whatever ends the wait for a notification into one line on stdout, an exit status, or
 * both. An outcome, a signal and the time limit each arrive as a callback, and each ends the run
 * through the same loop's quit(). The sources attach to GLib's default main context, so they fire
 * only while that context is being iterated.
 */
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>

#include "system/log.hpp"
#include "wrenly-notifier/notifier_run.hpp"

namespace wrenly {
namespace {

void printOutcomeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Stdout is usually fully buffered when piped, so without the flush a reader would not see the
    // line until later.
    std::fflush(stdout);
}

// Ends the run with the status for the signal; the loop's status, not exit(), so that everything
// the run holds is released as on any other end.
GSourcePtr endOnSignal(int signalNumber, MainLoop& loop, ExitStatus status) {
    struct Ending {
        MainLoop* loop;
        ExitStatus status;
    };
    GSourcePtr source(g_unix_signal_source_new(signalNumber));
    // GLib dispatches this callback from the main context, not inside the signal handler, so it
    // may run ordinary code. The source owns the Ending and deletes it through the destroy notify.
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            auto* ending = static_cast<Ending*>(data);
            ending->loop->quit(ending->status);
            return G_SOURCE_CONTINUE;
        },
        new Ending{&loop, status}, [](gpointer data) { delete static_cast<Ending*>(data); });
    g_source_attach(source.get(), nullptr);
    return source;
}

}  // namespace

void NotifierRun::waitForOutcome() {
    m_centre.followNextNotification([this](const NotificationOutcome& outcome) { outcomeHeard(outcome); });
    m_interruption = endOnSignal(SIGINT, m_loop, ExitStatus::interrupted);
    m_termination = endOnSignal(SIGTERM, m_loop, ExitStatus::terminated);
}

void NotifierRun::outcomeHeard(const NotificationOutcome& outcome) {
    using Kind = NotificationOutcome::Kind;
    switch (outcome.kind) {
        case Kind::clicked:
            printOutcomeLine("clicked");
            break;
        case Kind::action:
            printOutcomeLine("action " + outcome.action);
            break;
        case Kind::dismissed:
            printOutcomeLine("dismissed");
            break;
        case Kind::expired:
            printOutcomeLine("expired");
            break;
        case Kind::removed:
            printOutcomeLine("removed");
            break;
        // Prints nothing on stdout and returns early, so the success status below is not used.
        case Kind::lost:
            logFailure("Stopped waiting for the notification: %s", {outcome.error});
            m_loop.quit(ExitStatus::failure);
            return;
    }
    m_loop.quit(ExitStatus::success);
}

void NotifierRun::startWaitLimit() {
    // Unset and 0 both mean no limit; 30 would end the wait after about 30 seconds.
    if (!m_presentation.waitSeconds || *m_presentation.waitSeconds == 0) return;
    m_waitLimit.reset(g_timeout_source_new_seconds(*m_presentation.waitSeconds));
    g_source_set_callback(
        m_waitLimit.get(),
        [](gpointer data) {
            auto* run = static_cast<NotifierRun*>(data);
            // The notification stays, for the user to deal with later.
            printOutcomeLine("timeout");
            // A timeout also ends with success, so only the printed line tells it from a real
            // outcome.
            run->m_loop.quit(ExitStatus::success);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // The source holds a bare pointer to this run, so it must not fire after the run is gone.
    g_source_attach(m_waitLimit.get(), nullptr);
}

}  // namespace wrenly

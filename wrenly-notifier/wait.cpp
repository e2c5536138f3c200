/*
 * Keeps a -wait run in its event loop until the notification's outcome, the time limit or a signal
 * ends it. waitForNotification has to run before the notification is scheduled, as it asks the
 * centre to follow the next one. The delivery report then starts the limit, or ends the run at
 * once when no wait was asked for. Outcomes are printed as one line on stdout, and the exit status
 * travels through the loop's quit.
 */
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>

#include "system/log.hpp"
#include "wrenly-notifier/app_delegate.hpp"

namespace wrenly {
namespace {

void printOutcomeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is normally buffered in full, so without the flush a reader would get the
    // line only later.
    std::fflush(stdout);
}

// Ends the run with the status for the signal; the loop's status, not exit(), so that everything
// the run holds is released as on any other end.
GSourcePtr endOnSignal(int signalNumber, RunLoop& loop, ExitStatus status) {
    struct Ending {
        RunLoop* loop;
        ExitStatus status;
    };
    // GLib runs this callback from the main loop and not inside the signal handler, so it may call
    // ordinary code such as quit.
    GSourcePtr source(g_unix_signal_source_new(signalNumber));
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            auto* ending = static_cast<Ending*>(data);
            ending->loop->quit(ending->status);
            return G_SOURCE_CONTINUE;
        },
        new Ending{&loop, status}, [](gpointer data) { delete static_cast<Ending*>(data); });
    // A null context is the default one, which g_idle_add uses for the deliveries too.
    g_source_attach(source.get(), nullptr);
    return source;
}

}  // namespace

void AppDelegate::waitForNotification() {
    m_center.followNextNotification([this](const NotificationOutcome& outcome) { notificationDealtWith(outcome); });
    m_interruption = endOnSignal(SIGINT, m_loop, ExitStatus::interrupted);
    m_termination = endOnSignal(SIGTERM, m_loop, ExitStatus::terminated);
}

void AppDelegate::notificationDealtWith(const NotificationOutcome& outcome) {
    using Kind = NotificationOutcome::Kind;
    switch (outcome.kind) {
        case Kind::clicked:
            printOutcomeLine("clicked");
            break;
        case Kind::action:
            // The label follows the word after one space, so a button Reply prints "action Reply".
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
        case Kind::lost:
            // Nothing goes to stdout here: a reader sees no outcome line and tells this end by the
            // failure status.
            logFailure("Stopped waiting for the notification: %@", {outcome.error});
            m_loop.quit(ExitStatus::failure);
            return;
    }
    m_loop.quit(ExitStatus::success);
}

void AppDelegate::userNotificationCenterDidDeliverNotification(UserNotificationCenter&, const UserNotification&) {
    if (!m_presentation.waitSeconds) {
        m_loop.quit(ExitStatus::success);
        return;
    }
    // Zero sets no timer, so only an outcome or a signal ends the wait.
    if (*m_presentation.waitSeconds == 0) return;
    // The limit counts from the delivery report, not from the start of the run.
    m_waitLimit.reset(g_timeout_source_new_seconds(*m_presentation.waitSeconds));
    g_source_set_callback(
        m_waitLimit.get(),
        [](gpointer data) {
            auto* delegate = static_cast<AppDelegate*>(data);
            // The notification stays, for the user to deal with later.
            printOutcomeLine("timeout");
            delegate->m_loop.quit(ExitStatus::success);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(m_waitLimit.get(), nullptr);
}

}  // namespace wrenly

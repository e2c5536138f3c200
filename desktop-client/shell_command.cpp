/*
 * Runs a shell command to its end and collects what it prints, blocking the caller meanwhile. The
 * output is read until the pipe closes, and only then is the shell waited for; waiting first could
 * hang on a command that fills the pipe. Output beyond a fixed limit is counted but not kept.
 */
#include "desktop-client/shell_command.hpp"

#include <gio/gio.h>

#include <algorithm>

#include "system/click_environment.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

bool runShellCommand(const std::string& command, const std::optional<std::string>& activationToken,
                     ShellCommandResult& result, std::string& error) {
    // GSubprocess closes every other descriptor in the child and keeps no writing end of the
    // pipe in the parent, so the pipe ends exactly when the command and its heirs close it.
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE | G_SUBPROCESS_FLAGS_STDIN_INHERIT)));
    if (activationToken) {
        for (const char* variable : {kActivationTokenVariable, kStartupIdentifierVariable}) {
            // TRUE replaces a value inherited from the tool, which may belong to an earlier
            // activation.
            g_subprocess_launcher_setenv(launcher.get(), variable, activationToken->c_str(), TRUE);
        }
    }
    GErrorPtr failure;
    // The command is a single argument, so it needs no quoting here; the shell alone interprets
    // it.
    GObjectPtr<GSubprocess> shell(
        g_subprocess_launcher_spawn(launcher.get(), GErrorSlot(failure), "/bin/sh", "-c", command.c_str(), nullptr));
    if (!shell) {
        error = std::string("cannot start /bin/sh: ") + failure->message;
        return false;
    }

    GInputStream* pipe = g_subprocess_get_stdout_pipe(shell.get());
    result.output.clear();
    result.omittedBytes = 0;
    char chunk[65536];
    for (;;) {
        gssize count = g_input_stream_read(pipe, chunk, sizeof chunk, nullptr, GErrorSlot(failure));
        if (count == 0) break;
        if (count < 0) {
            error = std::string("cannot read the output of /bin/sh: ") + failure->message;
            g_subprocess_wait(shell.get(), nullptr, nullptr);
            return false;
        }
        // The kept output never exceeds the limit, so the subtraction cannot wrap. With 1000 bytes
        // of room and 4096 read, 1000 are kept and 3096 counted; once full, all are counted.
        size_t kept = std::min(static_cast<size_t>(count), kKeptShellOutputBytes - result.output.size());
        result.output.append(chunk, kept);
        result.omittedBytes += static_cast<size_t>(count) - kept;
    }

    if (!g_subprocess_wait(shell.get(), nullptr, GErrorSlot(failure))) {
        error = std::string("cannot wait for /bin/sh: ") + failure->message;
        return false;
    }
    // The exit status exists only after a normal exit; a shell ended by a signal gives -1.
    result.terminationStatus = g_subprocess_get_if_exited(shell.get()) ? g_subprocess_get_exit_status(shell.get()) : -1;
    return true;
}

}  // namespace wrenly

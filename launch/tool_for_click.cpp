/*
 * Builds the environment of a child process for one click, spawns the tool in it and turns the way
 * the child ended into one number. The click's details travel in environment variables alone,
 * since the program gets no arguments. The caller owns the returned process and waits for it
 * before asking for its exit status.
 */
#include "launch/tool_for_click.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "system/click_environment.hpp"
#include "system/program_path.hpp"

namespace wrenly {

std::string notifierExecutablePath() {
    if (const char* chosen = std::getenv("WRENLY_NOTIFIER"); chosen != nullptr && *chosen != '\0') return chosen;
    return executableBesideThisProgram("wrenly-notifier");
}

GObjectPtr<GSubprocess> startToolForClick(std::int64_t identifier, ClickOutput output,
                                          const std::optional<std::string>& activationToken,
                                          const std::optional<std::string>& action, std::string& error) {
    auto flags = output == ClickOutput::inherit
                     ? G_SUBPROCESS_FLAGS_STDIN_INHERIT
                     : static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE);
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(flags));
    // The child would otherwise inherit this process's variables, so each optional one is either
    // overwritten or removed; a value left from an earlier click would pass for this one's.
    g_subprocess_launcher_setenv(launcher.get(), kActivatedNotificationVariable, std::to_string(identifier).c_str(),
                                 TRUE);
    for (const char* variable : {kActivationTokenVariable, kStartupIdentifierVariable}) {
        if (activationToken) {
            g_subprocess_launcher_setenv(launcher.get(), variable, activationToken->c_str(), TRUE);
        } else {
            g_subprocess_launcher_unsetenv(launcher.get(), variable);
        }
    }
    if (output == ClickOutput::captured) {
        g_subprocess_launcher_setenv(launcher.get(), kClickReportVariable, "1", TRUE);
    } else {
        g_subprocess_launcher_unsetenv(launcher.get(), kClickReportVariable);
    }
    if (action) {
        g_subprocess_launcher_setenv(launcher.get(), kActionVariable, action->c_str(), TRUE);
    } else {
        g_subprocess_launcher_unsetenv(launcher.get(), kActionVariable);
    }
    std::string executable = notifierExecutablePath();
    GErrorPtr failure;
    GObjectPtr<GSubprocess> process(
        g_subprocess_launcher_spawn(launcher.get(), GErrorSlot(failure), executable.c_str(), nullptr));
    // Null means that the spawn failed; error is written in that case only.
    if (!process) error = "cannot start " + executable + ": " + failure->message;
    return process;
}

int exitStatusOf(GSubprocess* process) {
    // Asked first because GLib gives an exit status only for a process that exited by itself. A
    // tool ended by SIGTERM (15) yields 143.
    if (g_subprocess_get_if_signaled(process)) return 128 + g_subprocess_get_term_sig(process);
    return g_subprocess_get_exit_status(process);
}

}  // namespace wrenly

/*
 * Holds the command-line help as one constant and the common answer to a wrong call. The same text
 * goes to standard output when help is asked for, and to standard error after a reason when a call
 * is wrong, so a script that reads standard output gets no usage text from a mistaken call.
 */
#include "wrenly-centre/centre_usage.hpp"

#include <cstdio>

#include "system/exit_status.hpp"

namespace wrenly {

// The text is not tied to the dispatch: main and isSessionCommand compare command names of their
// own, so a new or renamed command must be changed there as well as here.
const char* const kCentreUsage =
    "Usage: wrenly-centre COMMAND [ARGUMENTS]\n"
    "\n"
    "The embedded notification centre of wrenly-notifier.\n"
    "\n"
    "Commands:\n"
    "  list [--group ID] [--sender ID] [--groups]\n"
    "              Print every delivered notification of every sender as a JSON array, oldest first;\n"
    "              --group and --sender keep those of that group or sender. With --groups, print\n"
    "              instead the group ids that they carry, one a line.\n"
    "  remove GROUP|ALL [--sender ID]\n"
    "              Remove the notifications of the group (ALL: every one) that wrenly-notifier posted,\n"
    "              or that the sender ID posted, as wrenly-notifier -remove does; never reads\n"
    "              standard input, so it suits cron jobs, systemd units and CI.\n"
    "  click ID [LABEL]\n"
    "              Handle a click on the notification with that id, as the desktop would; with a\n"
    "              LABEL, on its button of that label.\n"
    "  watch       Print every event of the centre (delivered, shown, clicked, action, dismissed,\n"
    "              expired, removed) as one JSON object a line, as it happens.\n"
    "  serve       Run the agent that shows notifications on the desktop's notification server.\n"
    "  ssh [SSH-ARGUMENTS...] HOST [COMMAND...]\n"
    "              Run ssh to HOST with the agent's socket for other machines forwarded there, and\n"
    "              WRENLY_REMOTE_SOCKET naming it, so that wrenly-notifier on HOST posts to this desktop.\n"
    "  --version   Print the version.\n"
    "  --help      Print this usage.\n"
    "\n"
    "The centre keeps its data in $WRENLY_CENTRE_DIR, else $XDG_STATE_HOME/wrenly-notifier,\n"
    "else ~/.local/state/wrenly-notifier. See wrenly-centre(1).\n";

// A string_view need not end in a null byte, so the precision of %.*s bounds the read; printf
// takes it as an int, hence the cast.
int wrongCentreCall(std::string_view reason) {
    std::fprintf(stderr, "wrenly-centre: %.*s\n\n%s", static_cast<int>(reason.size()), reason.data(), kCentreUsage);
    return static_cast<int>(ExitStatus::usage);
}

}  // namespace wrenly

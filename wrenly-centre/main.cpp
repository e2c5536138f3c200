/*
 * Picks a command by the first argument and returns its result as the process's exit status. The
 * process-wide settings for the log and for file size come before the choice, so they hold for
 * whichever command runs. The list and remove commands read their options through
 * parseCommandArguments, click goes by the argument count, and ssh gets its arguments unread. A
 * call refused here ends in wrongCall, which prints the reason and the usage to standard error.
 */
#include <cstdio>
#include <span>
#include <string_view>

#include "store/centre_directory.hpp"
#include "system/build_info.hpp"
#include "system/exit_status.hpp"
#include "system/file_size_limit.hpp"
#include "system/log.hpp"
#include "wrenly-centre/click_command.hpp"
#include "wrenly-centre/command_arguments.hpp"
#include "wrenly-centre/list_command.hpp"
#include "wrenly-centre/remove_command.hpp"
#include "wrenly-centre/serve_command.hpp"
#include "wrenly-centre/ssh_command.hpp"
#include "wrenly-centre/watch_command.hpp"

namespace {

using wrenly::ExitStatus;

constexpr const char* kUsage =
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

// A string_view need not end in a null byte, so the length goes to printf as the precision, which
// must be an int.
int wrongCall(std::string_view reason) {
    std::fprintf(stderr, "wrenly-centre: %.*s\n\n%s", static_cast<int>(reason.size()), reason.data(), kUsage);
    return static_cast<int>(ExitStatus::usage);
}

int list(std::span<const char* const> arguments) {
    std::string error;
    std::optional<wrenly::CommandArguments> parsed =
        wrenly::parseCommandArguments(arguments, {"--group", "--sender"}, {"--groups"}, error);
    if (!parsed) return wrongCall("list: " + error);
    if (!parsed->operands.empty()) return wrongCall("list takes no operands, only options");
    // The selection is filled by position, sender before group. Both are optional strings, so
    // swapping them would still compile and would filter by the wrong field. An option not given
    // stays empty and does not narrow the list.
    return wrenly::runListCommand(
        {parsed->value("--sender"), parsed->value("--group")},
        parsed->flag("--groups") ? wrenly::ListFormat::groupIdentifiers : wrenly::ListFormat::json);
}

int remove(std::span<const char* const> arguments) {
    std::string error;
    std::optional<wrenly::CommandArguments> parsed = wrenly::parseCommandArguments(arguments, {"--sender"}, {}, error);
    if (!parsed) return wrongCall("remove: " + error);
    // A group id that begins with a dash needs "--" before it: "remove -- -x" leaves the one
    // operand "-x", while "remove -x" has already failed as an unknown option.
    if (parsed->operands.size() != 1) return wrongCall("remove takes one group id, or ALL");
    // Without --sender, removal is limited to this default sender, unlike list, which then covers
    // every sender. An empty value given to --sender is still a value and does not bring the
    // default back.
    return wrenly::runRemoveCommand(parsed->operands[0],
                                    parsed->value("--sender").value_or(wrenly::build::kDesktopEntryId));
}

}  // namespace

int main(int argc, char** argv) {
    wrenly::setLogIdentity("wrenly-centre");
    wrenly::setLogFileDirectory(wrenly::centreDirectoryPath);
    wrenly::failWritesPastFileSizeLimit();
    if (argc < 2) return wrongCall("no command given");
    std::string_view command = argv[1];
    // Relies on the argument count test above: with argc at 2 the span is empty, but a smaller
    // count would turn negative and become a huge size in the cast.
    std::span<const char* const> arguments(argv + 2, static_cast<size_t>(argc - 2));
    // Arguments after a request for help are ignored, whereas --version, serve and watch refuse
    // them.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return static_cast<int>(ExitStatus::success);
    }
    if (command == "--version") {
        if (argc != 2) return wrongCall("--version takes no arguments");
        std::printf("wrenly-centre (%s)\n", wrenly::build::kShortVersion);
        return static_cast<int>(ExitStatus::success);
    }
    if (command == "list") return list(arguments);
    if (command == "remove") return remove(arguments);
    if (command == "serve") {
        if (argc != 2) return wrongCall("serve takes no arguments");
        return wrenly::runServeCommand();
    }
    if (command == "watch") {
        if (argc != 2) return wrongCall("watch takes no arguments");
        return wrenly::runWatchCommand();
    }
    if (command == "click") {
        // The count includes the program and the command, so "click 7" has 3 and "click 7 Open"
        // has 4. No option parsing happens here: a label that begins with a dash is taken as it
        // stands, and "--" would count as an argument.
        if (argc != 3 && argc != 4) return wrongCall("click takes the id of one notification, and a button's label");
        return wrenly::runClickCommand(argv[2], argc == 4 ? std::optional<std::string>(argv[3]) : std::nullopt);
    }
    // Passed on without parseCommandArguments, which would refuse ssh's own options as unknown.
    if (command == "ssh") return wrenly::runSshCommand(arguments);
    return wrongCall("unknown command");
}

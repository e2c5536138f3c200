#include <cstdio>
#include <string_view>

#include "wrenly-centre/click_command.hpp"
#include "wrenly-centre/list_command.hpp"
#include "wrenly-centre/serve_command.hpp"
#include "system/exit_status.hpp"
#include "system/file_size_limit.hpp"
#include "system/log.hpp"

namespace {

using wrenly::ExitStatus;

constexpr const char* kUsage =
    "Usage: wrenly-centre COMMAND\n"
    "\n"
    "The embedded notification centre of wrenly-notifier.\n"
    "\n"
    "Commands:\n"
    "  list        Print every delivered notification of every sender as a JSON array, oldest first.\n"
    "  click ID    Handle a click on the notification with that id, as the desktop would.\n"
    "  serve       Run the agent that shows notifications on the desktop's notification server.\n"
    "  --help      Print this usage.\n"
    "\n"
    "The centre keeps its data in $WRENLY_CENTRE_DIR, else $XDG_STATE_HOME/wrenly-notifier,\n"
    "else ~/.local/state/wrenly-notifier.\n";

int wrongCall(const char* reason) {
    std::fprintf(stderr, "wrenly-centre: %s\n\n%s", reason, kUsage);
    return static_cast<int>(ExitStatus::usage);
}

}  // namespace

int main(int argc, char** argv) {
    wrenly::setLogIdentity("wrenly-centre");
    wrenly::failWritesPastFileSizeLimit();
    if (argc < 2) return wrongCall("no command given");
    std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return static_cast<int>(ExitStatus::success);
    }
    if (command == "list") {
        if (argc != 2) return wrongCall("list takes no arguments");
        return wrenly::runListCommand();
    }
    if (command == "serve") {
        if (argc != 2) return wrongCall("serve takes no arguments");
        return wrenly::runServeCommand();
    }
    if (command == "click") {
        if (argc != 3) return wrongCall("click takes the id of one notification");
        return wrenly::runClickCommand(argv[2]);
    }
    return wrongCall("unknown command");
}

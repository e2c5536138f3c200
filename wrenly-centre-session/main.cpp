// wrenly-centre-session: the commands of wrenly-centre that reach the desktop's session (serve,
// watch, click, ssh). They need GIO, and the agent its sound, JSON and MQTT libraries, which a
// listing or a removal should not load: wrenly-centre becomes this program (exec) for them, as
//   wrenly-centre-session PROGRAM-DIRECTORY COMMAND [ARGUMENTS...]
// where PROGRAM-DIRECTORY holds wrenly-notifier and wrenly-centre ("" to find them on PATH).

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/centre_directory.hpp"
#include "system/exit_status.hpp"
#include "system/file_size_limit.hpp"
#include "system/log.hpp"
#include "system/program_path.hpp"
#include "wrenly-centre-session/click_command.hpp"
#include "wrenly-centre-session/serve_command.hpp"
#include "wrenly-centre-session/ssh_command.hpp"
#include "wrenly-centre-session/watch_command.hpp"
#include "wrenly-centre/centre_usage.hpp"

int main(int argc, char** argv) {
    using wrenly::wrongCentreCall;
    wrenly::setLogIdentity("wrenly-centre");
    wrenly::setLogFileDirectory(wrenly::centreDirectoryPath);
    wrenly::failWritesPastFileSizeLimit();
    if (argc < 3) {
        std::fputs("wrenly-centre-session: wrenly-centre runs it for its commands serve, watch, click and ssh: "
                   "run those instead\n",
                   stderr);
        return static_cast<int>(wrenly::ExitStatus::usage);
    }
    wrenly::useProgramDirectory(argv[1]);
    // From here on, as wrenly-centre's own arguments: the command, then what follows it.
    const std::string_view command = argv[2];
    const std::span<const char* const> arguments(argv + 3, static_cast<std::size_t>(argc - 3));
    if (command == "serve") {
        if (!arguments.empty()) return wrongCentreCall("serve takes no arguments");
        return wrenly::runServeCommand();
    }
    if (command == "watch") {
        if (!arguments.empty()) return wrongCentreCall("watch takes no arguments");
        return wrenly::runWatchCommand();
    }
    if (command == "click") {
        if (arguments.empty() || arguments.size() > 2) {
            return wrongCentreCall("click takes the id of one notification, and a button's label");
        }
        return wrenly::runClickCommand(arguments[0], arguments.size() == 2
                                                         ? std::optional<std::string>(arguments[1])
                                                         : std::nullopt);
    }
    if (command == "ssh") return wrenly::runSshCommand(arguments);
    return wrongCentreCall("unknown command");
}

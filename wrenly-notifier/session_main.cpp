// wrenly-notifier-session: the runs of the static wrenly-notifier that may reach the desktop,
// with the shared libraries and the modules that they load. wrenly-notifier becomes it (exec) as
//   wrenly-notifier-session PROGRAM-DIRECTORY [ARGUMENTS...]
// where PROGRAM-DIRECTORY holds wrenly-notifier and wrenly-centre ("" to find them on PATH).

#include <cstdio>
#include <vector>

#include "system/exit_status.hpp"
#include "system/program_path.hpp"
#include "wrenly-notifier/notifier_main.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(
            "wrenly-notifier-session: wrenly-notifier runs it for the runs that reach the desktop: "
            "run wrenly-notifier instead\n",
            stderr);
        return static_cast<int>(wrenly::ExitStatus::usage);
    }
    wrenly::useProgramDirectory(argv[1]);
    // From here on, as wrenly-notifier's own arguments.
    std::vector<char*> arguments = {argv[0]};
    for (int index = 2; index <= argc; ++index) arguments.push_back(argv[index]);
    return wrenly::runNotifier(argc - 1, arguments.data());
}

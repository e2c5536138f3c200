/*
 * Tells which commands need the desktop's session and turns the process into wrenly-centre-session
 * for them.
 */
#include "wrenly-centre/session_program.hpp"

#include <array>
#include <cstdio>

#include "desktop-loader/session_program.hpp"
#include "system/exit_status.hpp"

namespace wrenly {

bool isSessionCommand(std::string_view command) {
    constexpr std::array<std::string_view, 4> kSessionCommands = {"serve", "watch", "click", "ssh"};
    for (std::string_view sessionCommand : kSessionCommands) {
        if (command == sessionCommand) return true;
    }
    return false;
}

int runInSessionProgram(int argc, char** argv) {
    // On success the process has been replaced and this call does not come back, so what follows
    // runs only on failure and needs no check.
    const SessionProgramFailure failed = becomeSessionProgram("wrenly-centre-session", argc, argv);
    std::fprintf(stderr, "wrenly-centre: cannot run %s: %s\n", failed.path.c_str(), failed.reason.c_str());
    return static_cast<int>(ExitStatus::failure);
}

}  // namespace wrenly

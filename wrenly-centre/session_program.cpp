#include "wrenly-centre/session_program.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "desktop-loader/trusted_module.hpp"
#include "system/exit_status.hpp"
#include "system/program_path.hpp"
#include "system/trusted_path.hpp"

namespace wrenly {

bool isSessionCommand(std::string_view command) {
    constexpr std::array<std::string_view, 4> kSessionCommands = {"serve", "watch", "click", "ssh"};
    for (std::string_view sessionCommand : kSessionCommands) {
        if (command == sessionCommand) return true;
    }
    return false;
}

int runInSessionProgram(int argc, char** argv) {
    // Beside the module whose path the build or the install recorded in this program.
    const std::string path = besideRecordedModule("wrenly-centre-session");
    auto cannotRun = [&](const std::string& reason) {
        std::fprintf(stderr, "wrenly-centre: cannot run %s: %s\n", path.c_str(), reason.c_str());
        return static_cast<int>(ExitStatus::failure);
    };
    if (access(path.c_str(), F_OK) != 0) {
        return cannotRun(std::string(std::strerror(errno)) + " (reinstall wrenly-notifier)");
    }
    // Whoever can replace it or a directory on its way runs code as the user, as with a module.
    std::string untrusted;
    std::optional<std::string> trusted = trustedFilePath(path, untrusted);
    if (!trusted) return cannotRun(untrusted);

    // It lies elsewhere than this program: it is told where the programs are, to start the tool
    // for a click and wrenly-centre for the agent ("" to look them up on PATH).
    const std::string programs = thisProgramDirectory().value_or("");
    std::vector<char*> arguments = {argv[0], const_cast<char*>(programs.c_str())};
    for (int index = 1; index < argc; ++index) arguments.push_back(argv[index]);
    arguments.push_back(nullptr);
    std::fflush(nullptr);
    execv(trusted->c_str(), arguments.data());
    return cannotRun(std::string(std::strerror(errno)) + " (reinstall wrenly-notifier)");
}

}  // namespace wrenly

#include "desktop-loader/session_program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "desktop-loader/trusted_module.hpp"
#include "system/program_path.hpp"
#include "system/trusted_path.hpp"

namespace wrenly {

SessionProgramFailure becomeSessionProgram(const char* program, int argc, char** argv) {
    // Beside the module whose path the build or the install recorded in this program.
    const std::string path = besideRecordedModule(program);
    auto missing = [&] {
        return SessionProgramFailure{path, std::string(std::strerror(errno)) + " (reinstall wrenly-notifier)", false};
    };
    if (access(path.c_str(), F_OK) != 0) return missing();
    // Whoever can replace it or a directory on its way runs code as the user, as with a module.
    std::string untrusted;
    std::optional<std::string> trusted = trustedFilePath(path, untrusted);
    if (!trusted) return {path, untrusted, true};

    // It lies elsewhere than this program: it is told where the programs are, to start the tool
    // for a click and wrenly-centre for the agent.
    const std::string programs = thisProgramDirectory().value_or("");
    std::vector<char*> arguments = {argv[0], const_cast<char*>(programs.c_str())};
    for (int index = 1; index < argc; ++index) arguments.push_back(argv[index]);
    arguments.push_back(nullptr);
    std::fflush(nullptr);
    execv(trusted->c_str(), arguments.data());
    return missing();
}

}  // namespace wrenly

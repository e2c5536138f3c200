/*
 * Builds the paths of programs started from this one: a directory given to useProgramDirectory
 * wins over the one read from /proc/self/exe, and an unknown or empty directory leaves the bare
 * name.
 */
#include "system/program_path.hpp"

#include <utility>

#include "system/glib_handles.hpp"

namespace wrenly {

namespace {

std::optional<std::string>& chosenProgramDirectory() {
    static std::optional<std::string> directory;
    return directory;
}

}  // namespace

std::optional<std::string> thisProgramDirectory() {
    GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
    if (!self) return std::nullopt;
    GCharPtr directory(g_path_get_dirname(self.get()));
    return std::string(directory.get());
}

void useProgramDirectory(std::string directory) { chosenProgramDirectory() = std::move(directory); }

std::optional<std::string> programDirectory() {
    // An empty string that was set still counts as chosen, so it hides the running program's own
    // directory.
    return chosenProgramDirectory() ? chosenProgramDirectory() : thisProgramDirectory();
}

std::string executableBesideThisProgram(const char* name) {
    std::optional<std::string> directory = programDirectory();
    return directory && !directory->empty() ? *directory + "/" + name : name;
}

}  // namespace wrenly

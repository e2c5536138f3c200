#include "system/program_path.hpp"

#include "system/glib_handles.hpp"

namespace wrenly {

namespace {

std::optional<std::string>& chosenProgramDirectory() {
    static std::optional<std::string> directory;
    return directory;
}

// The directory part of `path`; "" when it has none.
std::string directoryOf(const std::string& path) {
    if (path.find('/') == std::string::npos) return "";
    GCharPtr directory(g_path_get_dirname(path.c_str()));
    return directory.get();
}

}  // namespace

std::optional<std::string> thisProgramPath() {
    GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
    if (!self) return std::nullopt;
    return std::string(self.get());
}

void useProgramsBeside(const std::string& programPath) { chosenProgramDirectory() = directoryOf(programPath); }

std::string executableBesideThisProgram(const char* name) {
    std::optional<std::string> directory = chosenProgramDirectory();
    if (!directory) {
        std::optional<std::string> self = thisProgramPath();
        if (self) directory = directoryOf(*self);
    }
    return directory && !directory->empty() ? *directory + "/" + name : name;
}

}  // namespace wrenly

/*
 * Finds sibling programs through the kernel's link to the running executable, so the working
 * directory and argv[0] do not matter.
 */
#include "system/program_path.hpp"

#include <optional>

#include "system/glib_handles.hpp"

namespace wrenly {

namespace {

std::optional<std::string> programDirectory() {
    GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
    if (!self) return std::nullopt;
    GCharPtr directory(g_path_get_dirname(self.get()));
    return std::string(directory.get());
}

}  // namespace

std::string executableBesideThisProgram(const char* name) {
    std::optional<std::string> directory = programDirectory();
    // With "/opt/bin/a" running, "b" gives "/opt/bin/b".
    return directory ? *directory + "/" + name : name;
}

}  // namespace wrenly

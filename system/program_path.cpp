#include "system/program_path.hpp"

#include "system/glib_handles.hpp"

namespace wrenly {

std::string executableBesideThisProgram(const char* name) {
    GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
    if (!self) return name;
    GCharPtr directory(g_path_get_dirname(self.get()));
    return std::string(directory.get()) + "/" + name;
}

}  // namespace wrenly

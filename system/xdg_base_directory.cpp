#include "system/xdg_base_directory.hpp"

#include <glib.h>

#include <cstdlib>

namespace wrenly {

std::string xdgBaseDirectory(const char* variable, const char* belowHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    // Read here, not through g_get_home_dir alone, which keeps the first HOME that it saw.
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : g_get_home_dir()) + "/" + belowHome;
}

}  // namespace wrenly

#include "desktop-loader/desktop_module_path.hpp"
#include "desktop-loader/trusted_module.hpp"

// Volatile: the install rewrites it in the program file, so its bytes must be read at run time
// and not folded into the code from the value the build gave.
extern "C" __attribute__((
    used)) volatile const char wrenly_desktop_module_path[wrenly::kModulePathMarkerSize + wrenly::kModulePathRoom] =
    WRENLY_MODULE_PATH_MARKER WRENLY_BUILT_MODULE_PATH;

namespace wrenly {

std::string recordedModulePath() {
    std::string path;
    for (std::size_t index = kModulePathMarkerSize;
         index < sizeof wrenly_desktop_module_path && wrenly_desktop_module_path[index] != '\0'; ++index) {
        path += wrenly_desktop_module_path[index];
    }
    return path;
}

std::string besideRecordedModule(const char* name) {
    std::string path = recordedModulePath();
    path.erase(path.rfind('/') + 1);
    return path + name;
}

}  // namespace wrenly

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/desktop_module.hpp"
#include "system/program_path.hpp"

namespace wrenly {
namespace {

constexpr const char* kModuleFile = "desktop.so";

// Where the module lies relative to the program's directory: installed, beside bin/ in the
// prefix's module directory; in the build tree, in that directory under the programs.
std::vector<std::string> moduleCandidates() {
    std::string programDirectory = directoryOfThisProgram();
    return {programDirectory + "/" WRENLY_MODULE_DIRECTORY_FROM_PROGRAMS "/" + kModuleFile,
            programDirectory + "/" WRENLY_MODULE_DIRECTORY_IN_BUILD_TREE "/" + kModuleFile};
}

DesktopModule* loadDesktopModule(std::string& error) {
    std::vector<std::string> candidates = moduleCandidates();
    const std::string* chosen = &candidates.front();
    for (const std::string& candidate : candidates) {
        if (access(candidate.c_str(), F_OK) == 0) {
            chosen = &candidate;
            break;
        }
    }
    // Never closed: objects it made live until the process ends.
    void* handle = dlopen(chosen->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load the desktop module " + *chosen + ": " + (reason != nullptr ? reason : "unknown error") +
                " (reinstall wrenly-notifier)";
        return nullptr;
    }
    auto entryPoint = reinterpret_cast<DesktopModuleEntryPoint>(dlsym(handle, kDesktopModuleEntryPoint));
    if (entryPoint == nullptr) {
        error = "cannot load the desktop module " + *chosen + ": it has no " + kDesktopModuleEntryPoint +
                " (reinstall wrenly-notifier)";
        return nullptr;
    }
    return entryPoint();
}

}  // namespace

DesktopModule* desktopModule(std::string& error) {
    static std::string loadError;
    static DesktopModule* module = loadDesktopModule(loadError);
    if (module == nullptr) error = loadError;
    return module;
}

}  // namespace wrenly

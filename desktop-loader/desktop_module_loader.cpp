#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "desktop-loader/desktop_module.hpp"
#include "desktop-loader/desktop_module_path.hpp"
#include "system/log.hpp"
#include "system/trusted_path.hpp"

// Volatile: the install rewrites it in the program file, so its bytes must be read at run time
// and not folded into the code from the value the build gave.
extern "C" __attribute__((
    used)) volatile const char wrenly_desktop_module_path[wrenly::kModulePathMarkerSize + wrenly::kModulePathRoom] =
    WRENLY_MODULE_PATH_MARKER WRENLY_BUILT_MODULE_PATH;

namespace wrenly {
namespace {

std::string recordedModulePath() {
    std::string path;
    for (std::size_t index = kModulePathMarkerSize;
         index < sizeof wrenly_desktop_module_path && wrenly_desktop_module_path[index] != '\0'; ++index) {
        path += wrenly_desktop_module_path[index];
    }
    return path;
}

const DesktopModule* loadDesktopModule(std::string& error) {
    const std::string recorded = recordedModulePath();
    if (access(recorded.c_str(), F_OK) != 0) {
        error =
            "cannot load the desktop module " + recorded + ": " + std::strerror(errno) + " (reinstall wrenly-notifier)";
        return nullptr;
    }
    // Whoever can replace the module or a directory on its way runs code as the user: refused
    // unless only root and the user can. Said here, once, as a run that may do without the
    // desktop says nothing of why it does.
    std::string untrusted;
    std::optional<std::string> path = trustedFilePath(recorded, untrusted);
    if (!path) {
        logFailure("Cannot load the desktop module %s: %s", {recorded, untrusted});
        error = "cannot load the desktop module " + recorded + ": " + untrusted;
        return nullptr;
    }
    // Never closed: presenters that it made live until the process ends.
    void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load the desktop module " + *path + ": " + (reason != nullptr ? reason : "unknown error") +
                " (reinstall wrenly-notifier)";
        return nullptr;
    }
    auto entryPoint =
        reinterpret_cast<wrenly_desktop_module_entry_point>(dlsym(handle, WRENLY_DESKTOP_MODULE_ENTRY_POINT));
    if (entryPoint == nullptr) {
        error = "cannot load the desktop module " + *path + ": it has no " + WRENLY_DESKTOP_MODULE_ENTRY_POINT +
                " (reinstall wrenly-notifier)";
        return nullptr;
    }
    // Nothing else of the table is read before its version and size say that it is this build's.
    const wrenly_desktop_module_functions* functions = entryPoint();
    if (functions == nullptr || functions->version != WRENLY_DESKTOP_MODULE_VERSION ||
        functions->size != sizeof(wrenly_desktop_module_functions)) {
        const std::string reason =
            functions == nullptr
                ? "it gives no functions (reinstall wrenly-notifier)"
                : "it is of another build, with interface version " + std::to_string(functions->version) +
                      " and a table of " + std::to_string(functions->size) + " bytes where this program takes " +
                      std::to_string(WRENLY_DESKTOP_MODULE_VERSION) + " and " +
                      std::to_string(sizeof(wrenly_desktop_module_functions)) + " (reinstall wrenly-notifier)";
        logFailure("Cannot load the desktop module %s: %s", {*path, reason});
        error = "cannot load the desktop module " + *path + ": " + reason;
        return nullptr;
    }
    static const DesktopModule module(*functions);
    return &module;
}

}  // namespace

const DesktopModule* desktopModule(std::string& error) {
    static std::string loadError;
    static const DesktopModule* module = loadDesktopModule(loadError);
    if (module == nullptr) error = loadError;
    return module;
}

}  // namespace wrenly

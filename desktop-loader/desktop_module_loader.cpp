/*
 * Loads the desktop module from its recorded path, checks that its function table fits this build,
 * and tells it the program directory before handing it out. The outcome, a module or a failure
 * with its reason, is settled by the first call to desktopModule and repeated to later callers.
 */
#include <string>

#include "desktop-loader/desktop_module.hpp"
#include "desktop-loader/module_values.hpp"
#include "desktop-loader/trusted_module.hpp"
#include "system/log.hpp"
#include "system/program_path.hpp"

namespace wrenly {
namespace {

const DesktopModule* loadDesktopModule(std::string& error) {
    std::string path;
    auto entryPoint = reinterpret_cast<wrenly_desktop_module_entry_point>(trustedModuleEntryPoint(
        recordedModulePath(), "desktop module", WRENLY_DESKTOP_MODULE_ENTRY_POINT, path, error));
    if (entryPoint == nullptr) return nullptr;
    // Nothing else of the table is read before its version and size say that it is this build's.
    const wrenly_desktop_module_functions* functions = entryPoint();
    // The null test comes first, so that the short-circuit keeps the other two from reading
    // through a null table.
    if (functions == nullptr || functions->version != WRENLY_DESKTOP_MODULE_VERSION ||
        functions->size != sizeof(wrenly_desktop_module_functions)) {
        const std::string reason =
            functions == nullptr
                ? "it gives no functions (reinstall wrenly-notifier)"
                : "it is of another build, with interface version " + std::to_string(functions->version) +
                      " and a table of " + std::to_string(functions->size) + " bytes where this program takes " +
                      std::to_string(WRENLY_DESKTOP_MODULE_VERSION) + " and " +
                      std::to_string(sizeof(wrenly_desktop_module_functions)) + " (reinstall wrenly-notifier)";
        logFailure("Cannot load the desktop module %s: %s", {path, reason});
        error = "cannot load the desktop module " + path + ": " + reason;
        return nullptr;
    }
    // Its own copy of the layers does not know which directory this program was told.
    const std::string programs = programDirectory().value_or("");
    // Without a known directory this passes the empty text, which makes the module search PATH.
    functions->use_program_directory(moduleText(programs));
    // Static, so that the pointer returned stays valid after this function ends.
    static const DesktopModule module(*functions);
    return &module;
}

}  // namespace

const DesktopModule* desktopModule(std::string& error) {
    static std::string loadError;
    // Runs the loader once: a failed load is not tried again, and its kept reason answers each
    // later call.
    static const DesktopModule* module = loadDesktopModule(loadError);
    if (module == nullptr) error = loadError;
    return module;
}

}  // namespace wrenly

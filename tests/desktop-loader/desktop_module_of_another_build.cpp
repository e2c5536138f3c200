// A desktop module as a later build of the interface would make it: the version is the one after
// this build's, and none of its functions may be called.

#include "desktop-loader/desktop_module_interface.h"

namespace {

constexpr wrenly_desktop_module_functions laterBuild() {
    wrenly_desktop_module_functions functions{};
    functions.version = WRENLY_DESKTOP_MODULE_VERSION + 1;
    functions.size = sizeof functions;
    return functions;
}

constexpr wrenly_desktop_module_functions kFunctions = laterBuild();

}  // namespace

extern "C" __attribute__((visibility("default"))) const wrenly_desktop_module_functions*
wrenly_desktop_module() noexcept {
    return &kFunctions;
}

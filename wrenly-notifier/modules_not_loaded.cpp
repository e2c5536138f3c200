// The static wrenly-notifier loads no module: a module linked to the shared libc and GLib would
// come with a second copy of each beside the program's own. It hands the runs that may need one
// to wrenly-notifier-session (desktop_run.cpp); this takes the loader's place in it, so that a
// run that reaches a module all the same does without it, as where a module cannot be loaded.

#include "wrenly-notifier/modules_not_loaded.hpp"

#include <utility>

#include "desktop-loader/trusted_module.hpp"

namespace wrenly {
namespace {

std::string& whyNoModule() {
    static std::string reason = "this wrenly-notifier is linked statically and loads no module";
    return reason;
}

}  // namespace

void goOnWithoutModulesBecause(std::string reason) { whyNoModule() = std::move(reason); }

void* trustedModuleEntryPoint(const std::string& path, const std::string& kind, const char*, std::string&,
                              std::string& error) {
    error = "cannot load the " + kind + " " + path + ": " + whyNoModule();
    return nullptr;
}

}  // namespace wrenly

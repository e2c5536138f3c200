#include "desktop-loader/trusted_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "system/log.hpp"
#include "system/trusted_path.hpp"

namespace wrenly {

void* trustedModuleEntryPoint(const std::string& path, const std::string& kind, const char* entryPoint,
                              std::string& loaded, std::string& error) {
    if (access(path.c_str(), F_OK) != 0) {
        error = "cannot load the " + kind + " " + path + ": " + std::strerror(errno) + " (reinstall wrenly-notifier)";
        return nullptr;
    }
    // Whoever can replace the module or a directory on its way runs code as the user: refused
    // unless only root and the user can. Said here, once, as a run that may do without the
    // desktop says nothing of why it does.
    std::string untrusted;
    std::optional<std::string> trusted = trustedFilePath(path, untrusted);
    if (!trusted) {
        logFailure("Cannot load the %s %s: %s", {kind, path, untrusted});
        error = "cannot load the " + kind + " " + path + ": " + untrusted;
        return nullptr;
    }
    loaded = *trusted;
    // Never closed: what it made lives until the process ends.
    void* handle = dlopen(trusted->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load the " + kind + " " + *trusted + ": " + (reason != nullptr ? reason : "unknown error") +
                " (reinstall wrenly-notifier)";
        return nullptr;
    }
    void* symbol = dlsym(handle, entryPoint);
    if (symbol == nullptr) {
        error = "cannot load the " + kind + " " + *trusted + ": it has no " + entryPoint + " (reinstall wrenly-notifier)";
    }
    return symbol;
}

}  // namespace wrenly

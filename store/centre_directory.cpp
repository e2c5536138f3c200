/*
 * Works out where the centre keeps its data and checks that the directory can be used. The path is
 * read from the environment again at each call, so nothing here is cached. Asking for a path
 * neither creates nor checks anything; prepareCentreDirectory does both, and stops at the first
 * check that fails.
 */
#include "store/centre_directory.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "system/glib_handles.hpp"
#include "system/log.hpp"
#include "system/xdg_base_directory.hpp"

namespace wrenly {
namespace {

// An unset variable and an empty one both give "", so callers need a single test.
std::string nonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::string centreDirectoryPath() {
    if (std::string explicitPath = nonEmptyEnvironment("WRENLY_CENTRE_DIR"); !explicitPath.empty()) {
        return explicitPath;
    }
    return xdgBaseDirectory("XDG_STATE_HOME", ".local/state") + "/wrenly-notifier";
}

std::string canonicalCentreDirectory() {
    GCharPtr canonical(g_canonicalize_filename(centreDirectoryPath().c_str(), nullptr));
    // realpath fails while the directory does not exist; the absolute path, with its links
    // unresolved, is then returned instead.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(canonical.get(), nullptr), std::free);
    return resolved ? resolved.get() : canonical.get();
}

std::string centreStorePath() { return centreDirectoryPath() + "/centre.db"; }

bool prepareCentreDirectory(std::string& error) {
    std::string path = centreDirectoryPath();
    // Succeeds on a directory that already exists and leaves its mode alone, hence the checks
    // below.
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
        error = "cannot create the centre directory " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = "cannot examine the centre directory " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = "the centre directory " + path + " is not a directory";
        return false;
    }
    if (status.st_uid != geteuid()) {
        error = "the centre directory " + path + " belongs to another user (uid " + std::to_string(status.st_uid) +
                "), not to you (uid " + std::to_string(geteuid()) + ")";
        return false;
    }
    // Mode 0775 has the group write bit (0020) and is refused here; 0755 passes, then matches 0055
    // below and becomes 0700.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "the centre directory " + path + " is writable by others (chmod go-w " + path + " makes it private)";
        return false;
    }
    // Readable only: nothing can have been planted in it, but its store holds commands.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        if (chmod(path.c_str(), 0700) != 0) {
            error = "cannot make the centre directory " + path + " private (chmod 700 " + path +
                    "): " + std::strerror(errno);
            return false;
        }
        logNotice("The centre directory %s was open to other users; it is now private (mode 0700).", {path});
    }
    return true;
}

}  // namespace wrenly

/*
 * Resolves a path's symbolic links and then vets each part of the result. trustedFilePath walks
 * the canonical path from the root down and asks isTrusted about every directory and last about
 * the file; the first refusal ends the walk, with its reason in the shared error text.
 */
#include "system/trusted_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace wrenly {
namespace {

enum class Expected { directory, regularFile };

bool isTrusted(const std::string& path, Expected expected, std::string& error) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        error = "cannot examine " + path + ": " + std::strerror(errno);
        return false;
    }
    // The path was resolved a moment ago: a link here was put in since.
    if (expected == Expected::directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
        error = path + (expected == Expected::directory ? " is not a directory" : " is not a regular file");
        return false;
    }
    const uid_t user = geteuid();
    if (status.st_uid != 0 && status.st_uid != user) {
        error = path + " belongs to another user (uid " + std::to_string(status.st_uid) + "), not to you (uid " +
                std::to_string(user) + ")" + (user != 0 ? " nor to root" : "");
        return false;
    }
    // The sticky bit counts only for directories: /tmp with mode 1777 passes, a file with mode
    // 0666 does not, sticky or not.
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) {
        error = path + " is writable by others (chmod go-w " + path + " makes it private)";
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> trustedFilePath(const std::string& path, std::string& error) {
    // With a null buffer realpath allocates the result, which must go back through free.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), std::free);
    if (!resolved) {
        error = "cannot find " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string canonical = resolved.get();
    // "/", "/usr", "/usr/lib", … down to the file's own directory, then the file.
    for (size_t slash = 0; slash != std::string::npos; slash = canonical.find('/', slash + 1)) {
        // For "/a/b" the slashes at 0 and 2 give "/" and "/a"; at 0 the substring would be empty,
        // hence the literal.
        if (!isTrusted(slash == 0 ? "/" : canonical.substr(0, slash), Expected::directory, error)) return std::nullopt;
    }
    if (!isTrusted(canonical, Expected::regularFile, error)) return std::nullopt;
    return canonical;
}

}  // namespace wrenly

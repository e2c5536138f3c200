#include "store/store_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "system/file_descriptor.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

constexpr mode_t kOthersAccess = S_IRWXG | S_IRWXO;

// `what` names the file in an error: "it", "its write-ahead log /x/centre.db-wal".
bool isOwnRegularFile(const struct stat& status, const std::string& what, std::string& error) {
    if (S_ISLNK(status.st_mode)) {
        error = what + " is a symbolic link; the store's files must be files of their own (remove the link)";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = what + " is not a regular file";
        return false;
    }
    if (status.st_uid != geteuid()) {
        error = what + " belongs to another user (uid " + std::to_string(status.st_uid) + "), not to you (uid " +
                std::to_string(geteuid()) + ")";
        return false;
    }
    return true;
}

std::string companionName(std::string_view suffix, const std::string& path) {
    return (suffix == "-wal" ? "its write-ahead log " : "its shared memory file ") + path;
}

constexpr int kStoreOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

std::string openFailure(int number) {
    return number == ELOOP ? "it is a symbolic link; the store must be a file of its own (remove the link)"
                           : std::string(std::strerror(number));
}

// Creates the store at `path`, a name that no file has, and opens it. The "-wal" and "-shm" of a
// store removed from this name stay while a process still has that store open (an agent):
// SQLite would read them as the new store's own, taking the old index for the new file, and
// every run would fail until that process closed it. They are removed before the new file
// exists, so that no run ever opens the new store with them; runs that create the store at the
// same moment take turns on the directory's lock, so that none removes the journal of the
// store that another has just made.
int createStoreFile(const std::string& path, const std::string& directoryPath, std::string& error) {
    FileDescriptor directory(::open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || flock(directory.get(), LOCK_EX) != 0) {
        error = "cannot lock its directory " + directoryPath + " to create it: " + std::strerror(errno);
        return -1;
    }
    // Made by another run while this one waited for the lock: opened as it is.
    int existing = ::open(path.c_str(), kStoreOpenFlags);
    if (existing >= 0) return existing;
    if (errno != ENOENT) {
        error = openFailure(errno);
        return -1;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = path + suffix;
        if (unlink(companion.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + companionName(suffix, companion) +
                    ", left by a store that was removed: " + std::strerror(errno);
            return -1;
        }
    }
    // The lock goes with the descriptor of the directory, once the file is there.
    int created = ::open(path.c_str(), kStoreOpenFlags | O_CREAT, 0600);
    if (created < 0) error = openFailure(errno);
    return created;
}

}  // namespace

std::optional<std::string> prepareStoreFiles(const std::string& path, std::string& error) {
    // SQLite opens the companions by the store's name, so resolving the directory once here
    // keeps all three in the directory that was checked.
    std::filesystem::path given(path);
    std::filesystem::path parent = given.has_parent_path() ? given.parent_path() : ".";
    std::unique_ptr<char, decltype(&std::free)> directory(realpath(parent.c_str(), nullptr), std::free);
    if (!directory) {
        error = "cannot resolve its directory " + parent.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string resolved = (std::filesystem::path(directory.get()) / given.filename()).string();

    // Created here, so that it is private from its first byte on. O_NONBLOCK: a FIFO planted in
    // its place must not hang the run.
    int opened = ::open(resolved.c_str(), kStoreOpenFlags);
    if (opened < 0 && errno != ENOENT) {
        error = openFailure(errno);
        return std::nullopt;
    }
    if (opened < 0) opened = createStoreFile(resolved, directory.get(), error);
    FileDescriptor store(opened);
    if (store.get() < 0) return std::nullopt;
    struct stat status {};
    if (fstat(store.get(), &status) != 0) {
        error = std::string("cannot examine it: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!isOwnRegularFile(status, "it", error)) return std::nullopt;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = resolved + suffix;
        if (lstat(companion.c_str(), &status) != 0) {
            if (errno == ENOENT) continue;
            error = "cannot examine " + companionName(suffix, companion) + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (!isOwnRegularFile(status, companionName(suffix, companion), error)) return std::nullopt;
    }
    return resolved;
}

bool makeStoreFilesPrivate(const std::string& path, std::string& error) {
    bool madePrivate = false;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = path + suffix;
        struct stat status {};
        // prepareStoreFiles found none of them a link, in a directory that no one else can write.
        if (lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if ((status.st_mode & kOthersAccess) == 0) continue;
        if (chmod(file.c_str(), 0600) != 0) {
            error = "cannot make " + file + " private (chmod 600 " + file + "): " + std::strerror(errno);
            return false;
        }
        madePrivate = true;
    }
    if (madePrivate) {
        logNotice("The notification store %s was open to other users; it is now private (mode 0600).", {path});
    }
    return true;
}

}  // namespace wrenly

/*
 * Sets up a second local account for the remote tests and hands it directories inside a test's
 * sandbox. Obtaining the account is a loop that changes one thing per pass and then looks again,
 * so tests running side by side can each do part of the work. Handing over a directory creates it,
 * gives it to the account, then walks up its parents so the account can actually get there.
 * Expected failures come back as text in the caller's string, not as exceptions.
 */
#include "tests/support/test_user.hpp"

#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/server_process.hpp"

namespace wrenly::test {
namespace {

// Tests that start side by side may all find the account missing; useradd and usermod lock the
// account files, so the others' calls fail for a moment while one of them works.
constexpr int kAccountAttempts = 50;
// With 50 attempts there are 49 pauses, so the pauses alone add up to at most 4.9 seconds before
// obtain() gives up.
constexpr std::chrono::milliseconds kAccountRetryPause{100};

// With UsePAM off, sshd refuses an account whose password is locked ("!"), which is how useradd
// makes it; "*" is no password at all but not locked, so keys still work.
bool isLocked(const std::string& name) {
    // The shadow file is normally readable by root only, so the root check in obtain() has to come
    // first: a failed lookup returns null and would pass for "not locked".
    const spwd* shadow = getspnam(name.c_str());
    return shadow != nullptr && shadow->sp_pwdp != nullptr && shadow->sp_pwdp[0] == '!';
}

}  // namespace

std::optional<TestUser> TestUser::obtain(std::string& skipReason) {
    if (geteuid() != 0) {
        skipReason = std::string("the remote tests run the far side as a second local user (") + kName +
                     "), which only root can make and log in as; run them as root";
        return std::nullopt;
    }
    std::string lastFailure;
    for (int attempt = 0; attempt < kAccountAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kAccountRetryPause);
        const passwd* entry = getpwnam(kName);
        if (entry == nullptr) {
            RunResult made = runSystemTool(
                "useradd", {"--create-home", "--shell", "/bin/sh", "--comment", "wrenly-notifier remote tests", kName});
            if (!made.exited || made.status != 0) lastFailure = "useradd " + std::string(kName) + ": " + describe(made);
            // Success is not trusted either: the next pass looks the account up again. From
            // nothing, pass 0 adds the account, pass 1 unlocks it and pass 2 returns it.
            continue;
        }
        TestUser user(entry->pw_name, entry->pw_uid, entry->pw_gid, entry->pw_dir);
        if (isLocked(kName)) {
            RunResult unlocked = runSystemTool("usermod", {"--password", "*", kName});
            if (!unlocked.exited || unlocked.status != 0) {
                lastFailure = "usermod " + std::string(kName) + ": " + describe(unlocked);
            }
            continue;
        }
        return user;
    }
    skipReason = "cannot make the second local user for the remote tests: " + lastFailure;
    return std::nullopt;
}

std::optional<std::filesystem::path> TestUser::ownedDirectory(const Sandbox& sandbox, const std::string& relative,
                                                              std::string& error) const {
    std::filesystem::path directory = sandbox.directory() / relative;
    std::error_code failure;
    std::filesystem::create_directories(directory, failure);
    if (failure) {
        error = "cannot make " + directory.string() + ": " + failure.message();
        return std::nullopt;
    }
    // Only the last directory changes hands; parents that create_directories made along the way
    // keep their owner and need o+x instead.
    if (chown(directory.c_str(), m_uid, m_gid) != 0 || chmod(directory.c_str(), 0700) != 0) {
        error = "cannot give " + directory.string() + " to " + m_name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!letOtherUsersReach(sandbox, directory, error)) return std::nullopt;
    return directory;
}

bool letOtherUsersReach(const Sandbox& sandbox, const std::filesystem::path& path, std::string& error) {
    const std::filesystem::path& root = sandbox.directory().path();
    // Starts at the parent, so `path` itself keeps its mode, such as the 0700 set by
    // ownedDirectory().
    for (std::filesystem::path directory = path.parent_path(); !directory.empty();
         directory = directory.parent_path()) {
        struct stat status {};
        if (stat(directory.c_str(), &status) != 0) {
            error = "cannot look at " + directory.string() + ": " + std::strerror(errno);
            return false;
        }
        // The added slash keeps a sibling such as /tmp/ab from counting as inside /tmp/a.
        bool insideSandbox = directory == root || directory.string().starts_with(root.string() + "/");
        if (insideSandbox) {
            if (chmod(directory.c_str(), (status.st_mode & 07777) | S_IXOTH) != 0) {
                error = "cannot open " + directory.string() + " to other users: " + std::strerror(errno);
                return false;
            }
        } else if ((status.st_mode & S_IXOTH) == 0) {
            error = "other users cannot pass " + directory.string() + ", above the test's sandbox " + root.string();
            return false;
        }
        // The parent of "/" is "/" again, so without this break an absolute path would loop
        // forever.
        if (directory == directory.root_path()) break;
    }
    return true;
}

}  // namespace wrenly::test

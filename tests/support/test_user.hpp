#pragma once

// A second local account for the far side of the remote tests, so that "another machine" runs as
// another user: its own home, its own runtime directory, no access to the desktop's files.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_support.hpp"

namespace wrenly::test {

class TestUser {
public:
    static constexpr const char* kName = "wrenly-remote-test";

    /// The account, made when it is missing (only when the tests run as root) and kept for later
    /// runs: tests running side by side share it, so no test ever deletes it. Without it, nullopt
    /// and the reason to skip the test.
    static std::optional<TestUser> obtain(std::string& skipReason);

    const std::string& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    const std::filesystem::path& home() const { return m_home; }

    /// A directory of the sandbox (made when missing) that belongs to the user, mode 0700: for its
    /// centre, its runtime directory, the sockets that ssh forwards to it. The sandbox's
    /// directories above it become passable for others (o+x, not readable) so that the user can
    /// reach it; nullopt when the user still cannot (a directory above the sandbox is closed).
    std::optional<std::filesystem::path> ownedDirectory(const Sandbox& sandbox, const std::string& relative,
                                                        std::string& error) const;

private:
    TestUser(std::string name, uid_t uid, gid_t gid, std::filesystem::path home)
        : m_name(std::move(name)), m_uid(uid), m_gid(gid), m_home(std::move(home)) {}

    std::string m_name;
    uid_t m_uid;
    gid_t m_gid;
    std::filesystem::path m_home;
};

/// Makes the sandbox's directories down to `path` passable for other users, so that a server
/// running as another user reaches a file there; false, with the reason, when a directory above
/// the sandbox stops them.
bool letOtherUsersReach(const Sandbox& sandbox, const std::filesystem::path& path, std::string& error);

}  // namespace wrenly::test

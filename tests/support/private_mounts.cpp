/*
 * Separates the test process's mounts from the system's, then makes, remounts and detaches single
 * mounts, reporting failures to the caller instead of throwing.
 */
#include "tests/support/private_mounts.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace wrenly::test {

std::optional<std::string> enterPrivateMounts() {
    if (unshare(CLONE_NEWNS) != 0) {
        return std::string("cannot make a mount namespace (unshare: ") + std::strerror(errno) +
               "): the test's mounts need root";
    }
    // A new namespace copies the propagation settings of the old one: where "/" is shared, mounts
    // made here would still reach the system without this.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    return std::nullopt;
}

ScopedMount::ScopedMount(const std::filesystem::path& source, const std::filesystem::path& target, const char* type,
                         unsigned long flags, const std::string& options)
    : m_target(target) {
    m_mounted = mount(source.c_str(), target.c_str(), type, flags, options.c_str()) == 0;
    if (!m_mounted) m_error = std::strerror(errno);
}

ScopedMount::~ScopedMount() {
    // MNT_DETACH takes the mount out of the tree even while something still uses it.
    if (m_mounted) umount2(m_target.c_str(), MNT_DETACH);
}

bool ScopedMount::remount(bool readOnly, unsigned long flags) {
    // A remount sets the flags anew, so the caller repeats those to keep.
    return mount(nullptr, m_target.c_str(), nullptr, flags | MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

}  // namespace wrenly::test

#pragma once

// Mounts for tests that change what the programs see of the filesystem: made in a mount namespace
// of the test process's own, which only root (as in CI) may make.

#include <filesystem>
#include <optional>
#include <string>

namespace wrenly::test {

/// The reason the test cannot mount here, or nullopt once it has a mount namespace of its own,
/// whose mounts no other process sees and which go when the test ends.
std::optional<std::string> enterPrivateMounts();

/// A mount on a path of the sandbox, undone when the object goes (before the sandbox's files).
class ScopedMount {
public:
    ScopedMount(const std::filesystem::path& source, const std::filesystem::path& target, const char* type,
                unsigned long flags, const std::string& options);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    /// Makes the mount read-only, or writable again.
    bool remount(bool readOnly, unsigned long flags = 0);

private:
    std::filesystem::path m_target;
    bool m_mounted = false;
    std::string m_error;
};

}  // namespace wrenly::test

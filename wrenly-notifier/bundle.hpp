#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenly {

/// The program's bundle information, compiled in by the build.
class Bundle {
public:
    /// The bundle of the program itself: the same object on every call.
    static const Bundle& mainBundle();

    std::optional<std::string> objectForInfoDictionaryKey(std::string_view key) const;

    /// The identifier that names this bundle to the notification centre. Answered by the
    /// installed implementation, which starts as ownBundleIdentifier.
    std::string bundleIdentifier() const;

    /// The identifier from the bundle's own information.
    std::string ownBundleIdentifier() const;

    using BundleIdentifierImplementation = std::string (*)(const Bundle&);

    /// Puts `replacement` in place of the current answer of bundleIdentifier, for every bundle
    /// and the whole process, and gives back the one it replaced.
    static BundleIdentifierImplementation exchangeBundleIdentifierImplementation(
        BundleIdentifierImplementation replacement);

private:
    Bundle(std::string identifier, std::string executable, std::string shortVersion);

    std::string m_identifier;
    std::string m_executable;
    std::string m_shortVersion;
};

}  // namespace wrenly

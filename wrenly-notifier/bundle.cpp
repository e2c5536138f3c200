/*
 * Answers questions about the tool's identity from values fixed at build time. The identifier
 * alone is asked for through a replaceable function pointer, shared by every Bundle.
 */
#include "wrenly-notifier/bundle.hpp"

#include <utility>

#include "system/build_info.hpp"

namespace wrenly {
namespace {

// Must not call bundleIdentifier(), which would come back here without end.
std::string ownAnswer(const Bundle& bundle) { return bundle.ownBundleIdentifier(); }

Bundle::BundleIdentifierImplementation g_bundleIdentifierImplementation = &ownAnswer;

}  // namespace

Bundle::Bundle(std::string identifier, std::string executable, std::string shortVersion)
    : m_identifier(std::move(identifier)),
      m_executable(std::move(executable)),
      m_shortVersion(std::move(shortVersion)) {}

const Bundle& Bundle::mainBundle() {
    static const Bundle main(build::kBundleIdentifier, build::kExecutableName, build::kShortVersion);
    return main;
}

std::optional<std::string> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    if (key == "CFBundleExecutable") return m_executable;
    if (key == "CFBundleShortVersionString") return m_shortVersion;
    // Reads the member directly, so a replacement implementation does not change this answer.
    if (key == "CFBundleIdentifier") return m_identifier;
    return std::nullopt;
}

std::string Bundle::bundleIdentifier() const { return g_bundleIdentifierImplementation(*this); }

std::string Bundle::ownBundleIdentifier() const { return m_identifier; }

// Gives back the previous implementation, which the caller can call or put back later. A null
// replacement would break the next bundleIdentifier().
Bundle::BundleIdentifierImplementation Bundle::exchangeBundleIdentifierImplementation(
    BundleIdentifierImplementation replacement) {
    return std::exchange(g_bundleIdentifierImplementation, replacement);
}

}  // namespace wrenly

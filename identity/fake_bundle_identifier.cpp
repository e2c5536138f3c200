#include "identity/fake_bundle_identifier.hpp"

#include <optional>
#include <string>

#include "options/option_lookup.hpp"
#include "platform/bundle.hpp"

namespace wrenly {
namespace {

std::optional<std::string> fakeBundleIdentifier;

// After the exchange: the platform's own answer, for every bundle but the main one.
platform::Bundle::BundleIdentifierImplementation g_platformBundleIdentifier = nullptr;

std::string fakeBundleIdentifierAnswer(const platform::Bundle& bundle) {
    if (&bundle == &platform::Bundle::mainBundle()) return fakeBundleIdentifier.value_or(kBuiltInBundleIdentifier);
    return g_platformBundleIdentifier(bundle);
}

}  // namespace

void installFakeBundleIdentifier() {
    g_platformBundleIdentifier = platform::Bundle::exchangeBundleIdentifierImplementation(&fakeBundleIdentifierAnswer);
    fakeBundleIdentifier = SubscriptAndUnescape(platform::UserDefaults::standardUserDefaults())["sender"];
}

}  // namespace wrenly

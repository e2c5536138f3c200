#include "wrenly-notifier/sender_identity.hpp"

#include <optional>
#include <string>

#include "wrenly-notifier/option_lookup.hpp"
#include "wrenly-notifier/bundle.hpp"

namespace wrenly {
namespace {

std::optional<std::string> fakeBundleIdentifier;

// After the exchange: the platform's own answer, for every bundle but the main one.
Bundle::BundleIdentifierImplementation g_platformBundleIdentifier = nullptr;

std::string fakeBundleIdentifierAnswer(const Bundle& bundle) {
    if (&bundle == &Bundle::mainBundle()) return fakeBundleIdentifier.value_or(kBuiltInBundleIdentifier);
    return g_platformBundleIdentifier(bundle);
}

}  // namespace

void installFakeBundleIdentifier() {
    g_platformBundleIdentifier = Bundle::exchangeBundleIdentifierImplementation(&fakeBundleIdentifierAnswer);
    fakeBundleIdentifier = SubscriptAndUnescape(UserDefaults::standardUserDefaults())["sender"];
}

}  // namespace wrenly

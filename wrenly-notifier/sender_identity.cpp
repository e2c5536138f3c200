/*
 * Falls back to kOwnBundleIdentifier only when the subscript lookup returns nothing.
 */
#include "wrenly-notifier/sender_identity.hpp"

namespace wrenly {

std::string fakeBundleIdentifier(const SubscriptAndUnescape& defaults) {
    return defaults["sender"].value_or(kOwnBundleIdentifier);
}

}  // namespace wrenly

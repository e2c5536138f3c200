/*
 * Falls back to kOwnSenderId only when the lookup returns nothing.
 */
#include "wrenly-notifier/sender_id.hpp"

namespace wrenly {

std::string senderId(const OptionLookup& options) { return options.value("sender").value_or(kOwnSenderId); }

}  // namespace wrenly

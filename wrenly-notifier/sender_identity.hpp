#pragma once

#include <string>

#include "system/build_info.hpp"
#include "wrenly-notifier/option_lookup.hpp"

namespace wrenly {

/// The tool's own identity in the centre: the sender of its notifications without -sender.
inline constexpr const char* kOwnBundleIdentifier = build::kBundleIdentifier;

/// The application that this run's removals and deliveries act as: the -sender value when the
/// option is given (an empty value included, its leading backslash rule applied), else the tool
/// itself. Notifications of other senders are never touched by those operations.
std::string fakeBundleIdentifier(const SubscriptAndUnescape& defaults);

}  // namespace wrenly

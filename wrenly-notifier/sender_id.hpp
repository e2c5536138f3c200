#pragma once

#include <string>

#include "system/build_info.hpp"
#include "wrenly-notifier/option_lookup.hpp"

namespace wrenly {

/// The tool's own sender id in the centre, its desktop-entry id: the sender of its notifications
/// without -sender.
inline constexpr const char* kOwnSenderId = build::kDesktopEntryId;

/// The application that this run's removals and deliveries act as: the -sender value when the
/// option is given (an empty value included, its leading backslash rule applied), else the tool
/// itself. Notifications of other senders are never touched by those operations.
std::string senderId(const OptionLookup& options);

}  // namespace wrenly

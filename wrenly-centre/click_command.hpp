#pragma once

#include <string_view>

namespace wrenly {

/// Handles a click on the notification with the id as the desktop would: starts wrenly-notifier
/// for it, waits, and gives the tool's status.
int runClickCommand(std::string_view identifierText);

}  // namespace wrenly

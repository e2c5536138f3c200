#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenly {

/// Handles a click on the notification with the id as the desktop would: starts wrenly-notifier
/// for it, waits, and gives the tool's status. With an action, the click is on the notification's
/// button of that label; a notification without such a button is a wrong call.
int runClickCommand(std::string_view identifierText, const std::optional<std::string>& action);

}  // namespace wrenly

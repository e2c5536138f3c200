#pragma once

#include <optional>
#include <string>

#include "store/notification.hpp"
#include "wrenly-notifier/notification_centre.hpp"

namespace wrenly {

/// What the system hands a run that it starts for a click on a notification (see
/// system/click_environment.hpp); a run started from a shell has no click.
struct ClickLaunch {
    /// The notification clicked, as the centre holds it; none for a run from a shell.
    std::optional<Notification> clicked;
    /// The notification server's token for the click, for the application that the click raises.
    std::optional<std::string> activationToken;
    /// The label of the button that the click chose; none for a click on the notification itself.
    std::optional<std::string> button;
};

/// Reads this run's launch from its environment, and takes out of it the variables that no
/// child of the tool is to inherit. None when the run cannot go on: the store cannot be read, or
/// the launch is for a click on a notification that the centre does not hold (removed meanwhile,
/// or never there), which is no run from a shell either: it reads nothing and delivers nothing.
std::optional<ClickLaunch> readClickLaunch(NotificationCentre& centre);

}  // namespace wrenly

#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "system/glib_handles.hpp"

namespace wrenly {

/// The launch context for starting or raising an application on a click. With the click's
/// activation token, the application gets it (as XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID when
/// started, in the platform data of a D-Bus activation), so that its window may take the focus.
GObjectPtr<GAppLaunchContext> clickLaunchContext(const std::optional<std::string>& activationToken);

}  // namespace wrenly

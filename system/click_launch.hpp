#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system/glib_handles.hpp"
#include "system/notification_identifier.hpp"

namespace wrenly {

/// Names the notification that a launch for a click is for; the tool reads and removes it at
/// start-up, so that no child of the tool inherits it.
inline constexpr const char* kActivatedNotificationVariable = "WRENLY_ACTIVATED_NOTIFICATION";

/// The token of a click from the notification server, handed to the tool for a click so that the
/// window it raises may take the focus: XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11.
/// The tool takes both out of its environment, like the notification's id, and hands the token to
/// the first thing that the click starts alone.
inline constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";
inline constexpr const char* kStartupIdentifierVariable = "DESKTOP_STARTUP_ID";

/// The label of the button that a click chose; unset for a click on the notification itself. The
/// tool leaves it in its environment, so that the notification's command can tell the buttons apart.
inline constexpr const char* kActionVariable = "WRENLY_ACTION";

/// Set by the agent for the click runs that it starts: the tool then writes on standard output the
/// options whose action failed ("-activate", "-execute", "-open"), one a line, for the agent's
/// entry that reports how the click ended. The tool takes it out of its environment.
inline constexpr const char* kClickReportVariable = "WRENLY_CLICK_REPORT";

/// The tool that a click starts: $WRENLY_NOTIFIER when set and not empty, else the
/// wrenly-notifier installed beside the running program.
std::string notifierExecutablePath();

enum class ClickOutput {
    inherit,  // the tool shares this process's standard input, output and error
    captured  // the tool's output (its report of failed actions) and error (its log) come back on
              // two pipes (standard input: /dev/null)
};

/// Starts the tool as the system does for a click on the notification: no arguments, the
/// notification's id in WRENLY_ACTIVATED_NOTIFICATION, the click's activation token when there
/// is one (no token of this process's own passes on) and the button's label in WRENLY_ACTION when
/// a button was clicked (else none passes on). Does not wait for it.
GObjectPtr<GSubprocess> startToolForClick(std::int64_t identifier, ClickOutput output,
                                          const std::optional<std::string>& activationToken,
                                          const std::optional<std::string>& action, std::string& error);

/// The status a shell would report for the ended process: its exit status, or 128 + the signal.
int exitStatusOf(GSubprocess* process);

}  // namespace wrenly

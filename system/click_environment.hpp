#pragma once

// The environment through which a click reaches the tool that carries it out.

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

}  // namespace wrenly

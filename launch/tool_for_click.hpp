#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "system/glib_handles.hpp"

namespace wrenly {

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

#pragma once

#include <string_view>

#include "system/string_format.hpp"

namespace wrenly {

/// Names the process in every entry ("wrenly-notifier" unless a program says otherwise).
void setLogIdentity(const char* identity);

/// Writes one entry to the system log: to standard error, as
/// "YYYY-MM-DD HH:MM:SS.mmm IDENTITY[PID] TEXT" with one write call (TEXT escaped as
/// terminalSafeText does when standard error is a terminal), and to syslog as it is.
/// Each "%@" in the format takes the next argument, in order.
void logEntry(std::string_view format, FormatArguments arguments = {});

}  // namespace wrenly

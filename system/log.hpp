#pragma once

#include <string>
#include <string_view>

#include "system/text_format.hpp"

namespace wrenly {

/// Names the process in every entry ("wrenly-notifier" unless a program says otherwise).
void setLogIdentity(const char* identity);

/// The directory that holds the log file where the system log cannot be reached: the centre's,
/// asked for at the first entry that needs it. Without one, entries go to standard error alone.
void setLogFileDirectory(std::string (*directory)());

/// Each writes one entry: to standard error, as "YYYY-MM-DD HH:MM:SS.mmm IDENTITY[PID] TEXT" with
/// one write call (TEXT escaped as terminalSafeText does when standard error is a terminal); and
/// to the system log as it is, with the function's priority. Where nothing answers on the system
/// log's socket (a container, a system without syslog or journal), the entry is appended instead
/// to wrenly.log in the log file directory (mode 0600), which is renamed to wrenly.log.1 before
/// it would pass 1 MiB. The format and its arguments make the text as formatText does.
///
/// The priority tells what the entry is, so that `journalctl -p err` finds what failed.
/// Something asked for was not done (err).
void logFailure(std::string_view format, FormatArguments arguments = {});
/// It was done, but not all of it or not as asked: a part was left out or skipped (warning).
void logWarning(std::string_view format, FormatArguments arguments = {});
/// A change that the user may want to know of, made without being asked (notice).
void logNotice(std::string_view format, FormatArguments arguments = {});
/// What happened, as asked: a click's report, a command's output (info).
void logReport(std::string_view format, FormatArguments arguments = {});

/// The log file's name in its directory, and the name that it is rotated to.
inline constexpr const char* kLogFileName = "wrenly.log";
inline constexpr const char* kRotatedLogFileName = "wrenly.log.1";

}  // namespace wrenly

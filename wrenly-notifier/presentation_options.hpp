#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/notification.hpp"
#include "wrenly-notifier/option_lookup.hpp"

namespace wrenly {

/// How the desktop shows a notification, and whether the run waits for what the user does with
/// it: -timeout, -urgency, -icon, -actions and -wait, each absent (empty) when not given.
struct PresentationOptions {
    std::optional<std::uint32_t> displaySeconds;
    std::optional<Urgency> urgency;
    std::optional<std::string> icon;
    std::vector<std::string> actions;
    std::optional<std::uint32_t> waitSeconds;  // 0: no limit
};

/// The most seconds that -timeout and -wait take: the server's expire_timeout is an int32 of
/// milliseconds.
inline constexpr std::uint32_t kMostSeconds = 2'147'483;

/// Reads the options through the option lookup. None, after one log entry that names the option
/// and the value, when an option has a value that it does not accept.
std::optional<PresentationOptions> readPresentationOptions(const OptionLookup& lookup);

}  // namespace wrenly

#pragma once

#include "wrenly-notifier/option_lookup.hpp"

namespace wrenly {

/// Whether the options ask for something that cannot travel to a desktop on another machine (a
/// command, an application to activate, another sender, a URL other than http or https), which
/// that desktop never carries out. In a run that sends there, one log entry names the first such
/// option and what to do instead; the run then stores and removes nothing.
bool refusesToTravel(const OptionLookup& options);

}  // namespace wrenly

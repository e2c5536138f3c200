#pragma once

#include <functional>

#include "wrenly-notifier/option_lookup.hpp"

namespace wrenly {

/// Whether the options ask for something that cannot travel to a desktop on another machine (a
/// command, an application to activate, another sender, a URL other than http or https), which
/// that desktop never carries out. In a run that sends there, one log entry names the first such
/// option and what to do instead; the run then stores and removes nothing. A run sends there over
/// WRENLY_REMOTE_SOCKET, or when `publishesThroughBroker` says so, which is asked only for such options.
bool refusesToTravel(const OptionLookup& options, const std::function<bool()>& publishesThroughBroker);

}  // namespace wrenly

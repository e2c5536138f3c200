#pragma once

#include <string>

namespace wrenly {

/// Why the static tool's run goes on without its modules, for every run that reaches for one:
/// wrenly-notifier-session, which would have loaded them, could not be run.
void goOnWithoutModulesBecause(std::string reason);

}  // namespace wrenly

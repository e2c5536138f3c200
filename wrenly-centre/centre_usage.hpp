#pragma once

#include <string_view>

namespace wrenly {

/// wrenly-centre's usage, as --help prints it.
extern const char* const kCentreUsage;

/// Says on standard error why the call is wrong, then the usage; gives the status to end with.
/// wrenly-centre and wrenly-centre-session, which runs its commands that reach the desktop,
/// answer a wrong call alike.
int wrongCentreCall(std::string_view reason);

}  // namespace wrenly

#pragma once

#include <string>

namespace wrenly {

/// The user's XDG base directory that `variable` names (XDG_STATE_HOME, XDG_CONFIG_HOME): its value
/// when it is an absolute path (a relative one is ignored, as the XDG base directory rules say),
/// else `belowHome` (".local/state", ".config") in the home directory: $HOME, or the user
/// database's when HOME is not set (a service or a cron job started without it).
std::string xdgBaseDirectory(const char* variable, const char* belowHome);

}  // namespace wrenly

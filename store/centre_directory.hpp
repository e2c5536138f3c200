#pragma once

#include <string>

namespace wrenly {

/// Where the embedded notification centre keeps its data: $WRENLY_CENTRE_DIR when set and not
/// empty, else $XDG_STATE_HOME/wrenly-notifier (when absolute), else
/// $HOME/.local/state/wrenly-notifier.
std::string centreDirectoryPath();

/// The directory in the form that the agent reports its own: absolute, with every symbolic link
/// resolved, so that two names of one directory compare equal.
std::string canonicalCentreDirectory();

/// The centre's store inside that directory.
std::string centreStorePath();

/// Makes sure the directory exists (created with its missing parents, mode 0700), is a
/// directory, belongs to the current user and cannot be written by others: its store holds
/// commands that run on a click. Links on the way to it are followed: the directory checked is
/// the one finally used. One that others can only read or enter is made private, with one log
/// entry. Fills `error` with what to check when it cannot be used.
bool prepareCentreDirectory(std::string& error);

}  // namespace wrenly

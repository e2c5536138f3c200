#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// The canonical path of the regular file at `path` when no one but root and the effective user
/// can have put it there or can change it: the file and every directory from / down to it belong
/// to root or to the user, and none of them is writable by group or others, except a directory
/// with the sticky bit (as /tmp), in which others may add entries of their own but can neither
/// replace nor remove ours. Otherwise none, and `error` names the first part that fails and why.
/// Open the canonical path, not `path`: a symbolic link on the way is trusted for this call only.
std::optional<std::string> trustedFilePath(const std::string& path, std::string& error);

}  // namespace wrenly

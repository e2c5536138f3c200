#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// The login name of the effective user, or none when the user database has no entry.
std::optional<std::string> userName();

}  // namespace wrenly

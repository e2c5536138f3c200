/*
 * Asks getpwuid for the effective user's entry and copies the name before a later lookup can
 * overwrite it.
 */
#include "system/user_name.hpp"

#include <pwd.h>
#include <unistd.h>

namespace wrenly {

std::optional<std::string> userName() {
    const passwd* entry = getpwuid(geteuid());
    if (entry == nullptr || entry->pw_name == nullptr) return std::nullopt;
    return std::string(entry->pw_name);
}

}  // namespace wrenly

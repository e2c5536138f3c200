#pragma once

#include "store/store_sqlite.hpp"

namespace wrenly {

enum class ListFormat {
    json,              // the notifications as one JSON array
    groupIdentifiers,  // the group ids they carry, one a line, for shells
};

/// Prints the selected notifications of every sender, oldest first, in the format.
int runListCommand(const NotificationSelection& selection, ListFormat format);

}  // namespace wrenly

#pragma once

#include <string>

namespace wrenly {

/// Removes the sender's notifications of the group ("ALL": every one) as wrenly-notifier -remove
/// does: one notice a notification on standard output, the whole group in one store step, and the
/// desktop told once. Reads no standard input, so that it suits scripts without a terminal.
int runRemoveCommand(const std::string& group, const std::string& sender);

}  // namespace wrenly

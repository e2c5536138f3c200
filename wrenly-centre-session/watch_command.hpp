#pragma once

namespace wrenly {

/// Prints every event of the centre as one JSON object a line, written out at once, until it is
/// stopped or the session bus goes: {"event": …, "id": N, "group": …, "action": …}. Starts the
/// agent when none runs. Gives the status to end with.
int runWatchCommand();

}  // namespace wrenly

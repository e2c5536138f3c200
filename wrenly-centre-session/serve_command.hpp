#pragma once

namespace wrenly {

/// Runs the agent that shows the centre's notifications on the desktop's notification server and
/// turns clicks there into launches of the tool. Returns the process's exit status.
int runServeCommand();

}  // namespace wrenly

#pragma once

namespace wrenly {

/// Runs the tool: reads the launch (a launch for a click on a notification that is not in the
/// centre ends there, with status 1), hands it to the one NotifierRun, then runs the main loop
/// until the run ends it. Returns the run's exit status.
int runNotifier(int argc, char** argv);

}  // namespace wrenly

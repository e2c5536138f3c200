/*
 * Sets up one run, gives it its launch and turns its end into the process's exit status, entering
 * the main loop only when the run has no status yet.
 */
#include "wrenly-notifier/notifier_main.hpp"

#include <optional>
#include <string>
#include <vector>

#include "store/centre_directory.hpp"
#include "system/file_size_limit.hpp"
#include "system/log.hpp"
#include "wrenly-notifier/click_launch.hpp"
#include "wrenly-notifier/main_loop.hpp"
#include "wrenly-notifier/notification_centre.hpp"
#include "wrenly-notifier/notifier_run.hpp"

namespace wrenly {

int runNotifier(int argc, char** argv) {
    setLogFileDirectory(centreDirectoryPath);
    failWritesPastFileSizeLimit();
    // Declared first, so that it outlives everything that may quit it or wait in it.
    MainLoop loop;
    NotificationCentre centre;
    std::optional<ClickLaunch> launch = readClickLaunch(centre);
    if (!launch) return static_cast<int>(ExitStatus::failure);

    // Built last and so destroyed first, as it keeps references to the centre and the loop.
    NotifierRun run(std::vector<std::string>(argv, argv + argc), centre, loop);
    if (std::optional<ExitStatus> status = run.run(*launch)) return static_cast<int>(*status);
    return static_cast<int>(loop.run());
}

}  // namespace wrenly

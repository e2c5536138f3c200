// wrenly-notifier linked statically: it carries out alone the runs that stay in the centre (an
// embedded delivery, a listing, a removal, the help) and becomes wrenly-notifier-session for
// those that may reach the desktop.

#include "desktop-loader/session_program.hpp"
#include "store/centre_directory.hpp"
#include "store/sqlite_single_thread.hpp"
#include "system/log.hpp"
#include "wrenly-notifier/desktop_run.hpp"
#include "wrenly-notifier/modules_not_loaded.hpp"
#include "wrenly-notifier/notifier_main.hpp"

int main(int argc, char** argv) {
    if (wrenly::runMayNeedTheDesktop()) {
        const wrenly::SessionProgramFailure failed =
            wrenly::becomeSessionProgram("wrenly-notifier-session", argc, argv);
        // Missing, or open to others: the run goes on without the desktop, as where its module
        // cannot be loaded; one that is refused says why, once, as a refused module does.
        if (failed.refused) {
            wrenly::setLogFileDirectory(wrenly::centreDirectoryPath);
            wrenly::logFailure("Cannot run %s: %s", {failed.path, failed.reason});
        }
        wrenly::goOnWithoutModulesBecause("cannot run " + failed.path + ": " + failed.reason);
    }
    // The static program has one thread: it runs no GIO, whose threads the other programs have.
    wrenly::useSqliteFromOneThread();
    return wrenly::runNotifier(argc, argv);
}

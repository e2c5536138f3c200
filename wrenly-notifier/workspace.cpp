#include "wrenly-notifier/workspace.hpp"

#include "store/centre_directory.hpp"
#include "system/log.hpp"
#include "desktop/presenter.hpp"

namespace wrenly {

std::vector<std::string> runningApplicationIdentifiers() {
    std::vector<std::string> running;
    std::string error;
    std::optional<PresenterMode> mode = presenterMode(error);
    if (!mode) {
        // A setting that cannot be honoured: nothing is posted, and the log says why.
        logEntry("%@", {error});
        return running;
    }
    // Cheap on purpose: it looks at the directory only and opens no database.
    if (!prepareCentreDirectory(error)) return running;
    // When presentation is required, the centre runs only together with the desktop's server.
    if (*mode == PresenterMode::freedesktop && notificationPresenter(error) == nullptr) return running;
    running.emplace_back(kNotificationCentreIdentifier);
    return running;
}

}  // namespace wrenly

#include "platform/workspace.hpp"

#include "platform/centre_directory.hpp"

namespace wrenly::platform {

std::vector<std::string> runningApplicationIdentifiers() {
    std::vector<std::string> running;
    std::string ignored;
    // Cheap on purpose: it looks at the directory only and opens no database.
    if (prepareCentreDirectory(ignored)) running.emplace_back(kNotificationCentreIdentifier);
    return running;
}

}  // namespace wrenly::platform

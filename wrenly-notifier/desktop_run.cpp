#include "wrenly-notifier/desktop_run.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "desktop-loader/presenter.hpp"
#include "system/click_environment.hpp"

namespace wrenly {

bool runMayNeedTheDesktop() {
    if (std::getenv(kActivatedNotificationVariable) != nullptr) return true;
    if (const char* home = std::getenv("HOME"); home == nullptr || *home == '\0') return true;
    std::string unknownMode;
    std::optional<PresenterMode> mode = presenterMode(unknownMode);
    // A mode that is not one: the run itself says so, here as anywhere.
    return mode && presenterMayLoadAModule(*mode);
}

}  // namespace wrenly

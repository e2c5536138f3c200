/*
 * Turns the environment's setting into a mode and keeps one presenter for the whole process, made
 * at the first request and shared by later ones.
 */
#include "desktop/presenter.hpp"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "desktop/presenter_freedesktop.hpp"

namespace wrenly {

std::optional<PresenterMode> presenterMode(std::string& error) {
    const char* value = std::getenv("WRENLY_PRESENTER");
    std::string_view mode = value != nullptr ? value : "";
    if (mode.empty() || mode == "auto") return PresenterMode::automatic;
    if (mode == "none") return PresenterMode::none;
    if (mode == "freedesktop") return PresenterMode::freedesktop;
    error = "WRENLY_PRESENTER is \"" + std::string(mode) + "\"; it takes auto, none or freedesktop";
    return std::nullopt;
}

NotificationPresenter* notificationPresenter(std::string& unavailable) {
    static bool decided = false;
    static std::unique_ptr<NotificationPresenter> presenter;
    static std::string reason;
    // The first answer is final, a failure included: later calls neither read the variable again
    // nor retry, and get the same reason.
    if (!decided) {
        decided = true;
        std::optional<PresenterMode> mode = presenterMode(reason);
        if (mode && *mode != PresenterMode::none) presenter = FreedesktopPresenter::create(reason);
    }
    // For mode none the reason is empty, which marks a choice rather than a failure.
    if (!presenter) unavailable = reason;
    return presenter.get();
}

}  // namespace wrenly

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wrenly {

/// Shows the centre's notifications on the desktop. The centre keeps and lists them either way;
/// without a presenter they live in the centre alone.
class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;

    /// Shows the stored notification. `reply` gets an empty error once it is shown, or the reason
    /// why it is not; it may run before present returns.
    virtual void present(std::int64_t identifier, std::function<void(const std::string& error)> reply) = 0;

    /// Takes notifications that were removed from the centre off the screen; returns once done.
    virtual bool withdraw(const std::vector<std::int64_t>& identifiers, std::string& error) = 0;
};

/// How notifications reach the desktop, from WRENLY_PRESENTER.
enum class PresenterMode {
    automatic,   // "auto", or unset: present when a session bus and a notification server exist
    none,        // "none": the embedded centre alone
    freedesktop  // "freedesktop": present, and without a bus or server the centre does not run
};

/// None when WRENLY_PRESENTER holds another value; `error` then says which values it takes.
std::optional<PresenterMode> presenterMode(std::string& error);

/// The presenter for the mode. None when notifications stay in the centre alone: asked for (mode
/// none), or the desktop cannot be reached, and then `unavailable` says why.
std::unique_ptr<NotificationPresenter> makeNotificationPresenter(PresenterMode mode, std::string& unavailable);

}  // namespace wrenly

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/agent_service.hpp"

namespace wrenly {

/// How a presentation ended.
struct Presentation {
    enum class Outcome {
        shown,
        notInCentre,  // the desktop's side does not find it in the centre (any more)
        noServer,     // nothing on the session bus can show notifications
        failed,
    };
    Outcome outcome = Outcome::failed;
    std::string error;  // unless shown
};

/// Shows the centre's notifications on the desktop. The centre keeps and lists them either way;
/// without a presenter they live in the centre alone.
class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;

    /// Shows the stored notification, updating a shown one of `replaced` (removed from the centre
    /// for it) in place and taking the others off the screen. `reply` may run before present returns.
    virtual void present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                         std::function<void(const Presentation& presentation)> reply) = 0;

    /// Takes notifications that were removed from the centre off the screen; returns once done.
    virtual bool withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) = 0;
};

/// Takes notifications that were removed from the centre off the screen, in one call to the
/// presenter that `presenter` gives (it is asked only when there is something to withdraw). When it
/// gives none and fills `unavailable`, or the call fails, one log entry names the notifications
/// and the reason; with none and no reason, presentation is turned off and nothing is said.
void withdrawFromScreen(const std::vector<WithdrawnNotification>& removed,
                        const std::function<NotificationPresenter*(std::string& unavailable)>& presenter);

/// How notifications reach the desktop, from WRENLY_PRESENTER.
enum class PresenterMode {
    automatic,   // "auto", or unset: present when a session bus and a notification server exist
    none,        // "none": the embedded centre alone
    freedesktop  // "freedesktop": present, and without a bus or server the centre does not run
};

/// None when WRENLY_PRESENTER holds another value; `error` then says which values it takes.
std::optional<PresenterMode> presenterMode(std::string& error);

/// The presenter for the mode. None when notifications stay in the centre alone: asked for (mode
/// none), or the desktop cannot be reached, and then `unavailable` says why. Only in freedesktop
/// mode does it make sure up front that the bus has a notification server; in automatic mode the
/// delivery finds out (Presentation::Outcome::noServer).
std::unique_ptr<NotificationPresenter> makeNotificationPresenter(PresenterMode mode, std::string& unavailable);

}  // namespace wrenly

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop-loader/withdrawn_notification.hpp"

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

/// What became of a shown notification that a run follows.
struct NotificationOutcome {
    enum class Kind {
        clicked,
        action,  // a button was clicked
        dismissed,
        expired,
        removed,  // taken out of the centre by another run, or by a later delivery into its group
        lost,     // nothing more can be heard of it: the agent or the server left the bus
    };
    Kind kind = Kind::lost;
    std::string action;  // the button's label, for `action`
    std::string error;   // for `lost`
};
using OutcomeReply = std::function<void(const NotificationOutcome& outcome)>;

/// Shows the centre's notifications on the desktop. The centre keeps and lists them either way;
/// without a presenter they live in the centre alone.
class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;

    /// Shows the stored delivery under way, updating a shown one of `replaced` (the notifications
    /// of its group that it is to replace) in place. A failed presentation changes nothing on the
    /// screen. `reply` may run before present returns.
    virtual void present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                         std::function<void(const Presentation& presentation)> reply) = 0;

    /// Takes notifications that were removed from the centre off the screen; returns once done.
    virtual bool withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) = 0;

    /// Tells the agent that runs, if any, that the notifications left the centre, and returns
    /// without waiting for its answer: the end of a delivery, whose run has nothing more to wait for.
    virtual void withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed) = 0;

    /// As withdraw, for a notification that a click took out of the centre; `action` is the label
    /// of the button clicked, none for the notification itself.
    virtual bool withdrawClicked(const WithdrawnNotification& clicked, const std::optional<std::string>& action,
                                 std::string& error) = 0;

    /// Whether a notification server is there to show notifications, and so to tell what the user
    /// does with them; `error` says why not.
    virtual bool serverAvailable(std::string& error) = 0;

    /// Follows the notification until the user deals with it, it leaves the centre, or nothing
    /// more can be heard of it; `ended` runs once, from the event loop. Asked before the
    /// notification is presented, so that nothing that happens to it is missed. One at a time.
    /// `store`: the identity of the store that holds it, so that the events of a notification
    /// with the same id in a store made later are not taken for its own.
    virtual void followNotification(std::int64_t identifier, const std::string& store, OutcomeReply ended) = 0;

    /// Takes the notifications of this run's sender in the group (none: every one) off a desktop
    /// that keeps its own copies of them, elsewhere; a desktop that shows the centre's own copies
    /// hears of each removal through withdraw, and has nothing to do here.
    virtual bool withdrawGroup(const std::optional<std::string>& group, std::string& error) {
        (void)group;
        (void)error;
        return true;
    }

    /// Whether it publishes through the configured MQTT broker, to a desktop elsewhere.
    virtual bool publishesThroughBroker() const { return false; }
};

/// The click that took a notification out of the centre: on the button labelled `action`, or on the
/// notification itself when none.
struct WithdrawalClick {
    std::optional<std::string> action;
};

/// Takes notifications that were removed from the centre off the screen, in one call to the
/// presenter that `presenter` gives (it is asked only when there is something to withdraw). When it
/// gives none and fills `unavailable`, or the call fails, one log entry names the notifications
/// and the reason; with none and no reason, presentation is turned off and nothing is said. With
/// `click`, the one notification left the centre by that click, which the desktop is told of.
void withdrawFromScreen(const std::vector<WithdrawnNotification>& removed,
                        const std::function<NotificationPresenter*(std::string& unavailable)>& presenter,
                        const std::optional<WithdrawalClick>& click = std::nullopt);

/// How notifications reach the desktop, from WRENLY_PRESENTER.
enum class PresenterMode {
    automatic,   // "auto", or unset: present when a session bus and a notification server exist
    none,        // "none": the embedded centre alone
    freedesktop,  // "freedesktop": present, and without a bus or server the centre does not run
    remote,       // "remote": send to the desktop at WRENLY_REMOTE_SOCKET, and without it the centre does not run
    broker        // "broker": publish through the configured MQTT broker, and without one the centre does not run
};

/// Whether the mode requires its desktop, so that the centre does not run without it.
bool presentationRequired(PresenterMode mode);

/// None when WRENLY_PRESENTER holds another value; `error` then says which values it takes.
std::optional<PresenterMode> presenterMode(std::string& error);

/// The presenter for the mode. None when notifications stay in the centre alone: asked for (mode
/// none), or the desktop cannot be reached, and then `unavailable` says why. Only in freedesktop
/// mode does it make sure up front that the bus has a notification server; in automatic mode the
/// delivery finds out (Presentation::Outcome::noServer).
/// `reach`: thisDesktop for what only this desktop's screen shows (wrenly-centre's removals), which
/// never goes through a broker.
enum class PresenterReach { anyDesktop, thisDesktop };
std::unique_ptr<NotificationPresenter> makeNotificationPresenter(PresenterMode mode, std::string& unavailable,
                                                                 PresenterReach reach = PresenterReach::anyDesktop);

/// Whether makeNotificationPresenter may load the desktop or the broker module for the mode, from
/// what the environment and the files say before anything is read or opened: false when it makes
/// no presenter (mode none, or no bus and no broker), or only the one for a forwarded socket.
bool presenterMayLoadAModule(PresenterMode mode);

/// Why a run in freedesktop mode does nothing: the desktop it requires cannot be reached, for the
/// reason `unavailable` that makeNotificationPresenter gave.
std::string requiredDesktopUnavailable(const std::string& unavailable);

}  // namespace wrenly

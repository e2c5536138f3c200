// The desktop module itself: the tool's desktop work over GIO, behind the C interface of
// desktop_module_interface.h. Each function turns the plain values into this side's objects, and
// catches whatever is thrown, which must not leave the module: it becomes the call's failure.

#include <glib.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "desktop-client/desktop_application.hpp"
#include "desktop-client/presenter_freedesktop.hpp"
#include "desktop-client/shell_command.hpp"
#include "desktop-client/url.hpp"
#include "desktop-loader/desktop_module_interface.h"
#include "desktop-loader/module_values.hpp"
#include "system/program_path.hpp"

// The presenter that the tool holds: known to it by name only.
struct wrenly_presenter {
    // Deleting the wrapper deletes the presenter with it, so destroyPresenter needs no other step.
    std::unique_ptr<wrenly::NotificationPresenter> presenter;
};

namespace wrenly {
namespace {

// What the exception being handled says; only for a catch block.
std::string thrownReason() noexcept {
    // Rethrows the exception in hand just to sort it by type. With none being handled, `throw;`
    // would end the program.
    try {
        throw;
    } catch (const std::exception& exception) {
        return std::string("the desktop module failed: ") + exception.what();
    } catch (...) {
        return "the desktop module failed";
    }
}

// Runs `body`, and on anything thrown puts the reason into `error` and gives `failed`.
template <typename Result, typename Body>
Result guarded(wrenly_text_sink error, Result failed, Body&& body) noexcept {
    try {
        // An expected failure is the body's own to report: it fills the sink and returns its
        // value. Only a throw reaches the handler below.
        return body();
    } catch (...) {
        putText(error, thrownReason());
        return failed;
    }
}

// Null means no presenter, whether create declined or something threw; either way the reason goes
// into `unavailable`.
wrenly_presenter* createPresenter(int32_t mode, wrenly_text_sink unavailable) noexcept {
    // The cast makes Result a presenter pointer, where a bare nullptr would make it
    // std::nullptr_t. The lambda names its return type because its two returns, nullptr and a
    // pointer, would otherwise deduce different ones.
    return guarded(unavailable, static_cast<wrenly_presenter*>(nullptr), [&]() -> wrenly_presenter* {
        std::string reason;
        // Any mode other than WRENLY_PRESENTER_FREEDESKTOP is taken as byDelivery, so an unknown
        // value is not refused here.
        std::unique_ptr<NotificationPresenter> presenter = FreedesktopPresenter::create(
            mode == WRENLY_PRESENTER_FREEDESKTOP ? FreedesktopPresenter::ServerCheck::upFront
                                                 : FreedesktopPresenter::ServerCheck::byDelivery,
            reason);
        if (!presenter) {
            putText(unavailable, reason);
            return nullptr;
        }
        // Owned by the tool from here on, which hands it back to destroyPresenter.
        return std::make_unique<wrenly_presenter>(wrenly_presenter{std::move(presenter)}).release();
    });
}

// A null presenter is accepted: the empty unique_ptr deletes nothing.
void destroyPresenter(wrenly_presenter* presenter) noexcept {
    std::unique_ptr<wrenly_presenter> owned(presenter);  // destructors throw nothing
}

// There is no default case, so a compiler can warn when an outcome is added and not mapped.
// `failed` leaves the switch and shares the last return with any value outside the enum.
int32_t presentationOutcome(Presentation::Outcome outcome) {
    switch (outcome) {
        case Presentation::Outcome::shown:
            return WRENLY_PRESENTATION_SHOWN;
        case Presentation::Outcome::notInCentre:
            return WRENLY_PRESENTATION_NOT_IN_CENTRE;
        case Presentation::Outcome::noServer:
            return WRENLY_PRESENTATION_NO_SERVER;
        case Presentation::Outcome::failed:
            break;
    }
    return WRENLY_PRESENTATION_FAILED;
}

// Every result goes through `reply`, as nothing is returned. It may run before this function
// returns or later, so what it needs is captured by value.
void present(wrenly_presenter* presenter, int64_t identifier, const wrenly_withdrawn_notification* replaced,
             size_t replacedCount, wrenly_presentation_reply reply, void* userData) noexcept {
    // The reply runs exactly once: when present throws before it has, it is the failure's.
    auto replied = std::make_shared<bool>(false);
    // The callback given to the presenter holds a copy of this lambda. The flag is shared so that
    // the copy and the one used in the catch block see the same value.
    auto answer = [reply, userData, replied](int32_t outcome, const std::string& error) noexcept {
        *replied = true;
        // Lives only for the call of `reply`, which must copy whatever it wants to keep.
        const wrenly_presentation presentation{outcome, moduleText(error)};
        reply(userData, &presentation);
    };
    try {
        // The replaced notifications are converted inside the try, so a throw from the conversion
        // is answered like one from the presenter.
        presenter->presenter->present(identifier, notificationsFromModule(replaced, replacedCount),
                                      [answer](const Presentation& presentation) {
                                          answer(presentationOutcome(presentation.outcome), presentation.error);
                                      });
    } catch (...) {
        // If the presenter had replied before it threw, the exception is dropped: a second reply
        // would break the exactly-once rule.
        if (!*replied) answer(WRENLY_PRESENTATION_FAILED, thrownReason());
    }
}

// Gives 1 once the presenter has withdrawn them, else 0 with the reason in `error`. A throw also
// gives 0, so the caller handles both failures alike.
int withdraw(wrenly_presenter* presenter, const wrenly_withdrawn_notification* removed, size_t removedCount,
             wrenly_text_sink error) noexcept {
    return guarded(error, 0, [&] {
        std::string reason;
        if (presenter->presenter->withdraw(notificationsFromModule(removed, removedCount), reason)) return 1;
        putText(error, reason);
        return 0;
    });
}

void withdrawWithoutAnswer(wrenly_presenter* presenter, const wrenly_withdrawn_notification* removed,
                           size_t removedCount) noexcept {
    try {
        presenter->presenter->withdrawWithoutAnswer(notificationsFromModule(removed, removedCount));
    } catch (...) {
        // Expects no answer: a failure has no one to be told of it.
    }
}

// `clicked` must not be null, as it is dereferenced here. `action` may be absent: the click was
// then on the notification itself, not on a button.
int withdrawClicked(wrenly_presenter* presenter, const wrenly_withdrawn_notification* clicked, wrenly_text action,
                    wrenly_text_sink error) noexcept {
    return guarded(error, 0, [&] {
        std::string reason;
        if (presenter->presenter->withdrawClicked(notificationFromModule(*clicked), optionalTextFromModule(action),
                                                  reason)) {
            return 1;
        }
        putText(error, reason);
        return 0;
    });
}

// Gives 1 or 0 like withdraw, with the presenter's reason in `error` when the answer is 0.
int serverAvailable(wrenly_presenter* presenter, wrenly_text_sink error) noexcept {
    return guarded(error, 0, [&] {
        std::string reason;
        if (presenter->presenter->serverAvailable(reason)) return 1;
        putText(error, reason);
        return 0;
    });
}

// What a follow that failed to start ends with, told from the main loop as every end is.
struct FollowFailure {
    wrenly_outcome_reply ended;
    void* userData;
    // An own copy of the reason, because the exception it came from is gone when the main loop
    // gets to it.
    std::string error;
};

// Takes back ownership of the record, which is freed on return, after `ended` has used its text.
// G_SOURCE_REMOVE makes the source run once; a second run would use freed memory.
int endFailedFollow(void* data) noexcept {
    std::unique_ptr<FollowFailure> failure(static_cast<FollowFailure*>(data));
    const wrenly_notification_outcome outcome{WRENLY_OUTCOME_LOST, {nullptr, 0}, moduleText(failure->error)};
    failure->ended(failure->userData, &outcome);
    return G_SOURCE_REMOVE;
}

// Same pattern as presentationOutcome: `lost` and any value outside the enum end at the last
// return.
int32_t outcomeKind(NotificationOutcome::Kind kind) {
    switch (kind) {
        case NotificationOutcome::Kind::clicked:
            return WRENLY_OUTCOME_CLICKED;
        case NotificationOutcome::Kind::action:
            return WRENLY_OUTCOME_ACTION;
        case NotificationOutcome::Kind::dismissed:
            return WRENLY_OUTCOME_DISMISSED;
        case NotificationOutcome::Kind::expired:
            return WRENLY_OUTCOME_EXPIRED;
        case NotificationOutcome::Kind::removed:
            return WRENLY_OUTCOME_REMOVED;
        case NotificationOutcome::Kind::lost:
            break;
    }
    return WRENLY_OUTCOME_LOST;
}

// Returns nothing, so a follow that cannot start is also told through `ended`. That goes through
// an idle callback and never from inside this call, so the caller need not expect to be re-entered
// by a thrown failure.
void followNotification(wrenly_presenter* presenter, int64_t identifier, wrenly_text store, wrenly_outcome_reply ended,
                        void* userData) noexcept {
    try {
        presenter->presenter->followNotification(
            identifier, textFromModule(store), [ended, userData](const NotificationOutcome& outcome) {
                // Built on the stack for this one call; `ended` must copy the texts it keeps.
                const wrenly_notification_outcome value{outcomeKind(outcome.kind), moduleText(outcome.action),
                                                        moduleText(outcome.error)};
                ended(userData, &value);
            });
    } catch (...) {
        // The main loop owns it until it runs; with no memory for it, the follow never ends.
        try {
            // The outer exception is still the one being handled inside this inner try, so
            // thrownReason can name it. The record is complete before release gives it up, so a
            // throw while building it leaks nothing.
            auto failure = std::make_unique<FollowFailure>(FollowFailure{ended, userData, thrownReason()});
            g_idle_add(endFailedFollow, failure.release());
        } catch (...) {
        }
    }
}

// Keeps two failures apart: a missing desktop entry gives NOT_INSTALLED and leaves `error`
// untouched, while a failed launch or a throw gives LAUNCH_FAILED with a reason.
int32_t activateApplication(wrenly_text desktopEntryId, wrenly_text activationToken, wrenly_text_sink error) noexcept {
    // The cast fixes Result as int32_t, whatever type the constant itself has.
    return guarded(error, static_cast<int32_t>(WRENLY_ACTIVATION_LAUNCH_FAILED), [&]() -> int32_t {
        std::optional<DesktopApplication> application = DesktopApplication::find(textFromModule(desktopEntryId));
        if (!application) return WRENLY_ACTIVATION_NOT_INSTALLED;
        std::string reason;
        if (application->activate(optionalTextFromModule(activationToken), reason)) return WRENLY_ACTIVATION_ACTIVATED;
        putText(error, reason);
        return WRENLY_ACTIVATION_LAUNCH_FAILED;
    });
}

int openUrl(wrenly_text url, wrenly_text activationToken, wrenly_text_sink error) noexcept {
    return guarded(error, 0, [&] {
        // Parsing comes first, so text that is not an absolute URI never reaches the desktop's
        // handlers.
        std::optional<Url> parsed = Url::parse(textFromModule(url));
        if (!parsed) {
            putText(error, "it is not a URL.");
            return 0;
        }
        std::string reason;
        if (wrenly::openUrl(*parsed, optionalTextFromModule(activationToken), reason)) return 1;
        putText(error, reason);
        return 0;
    });
}

// Blocks until the command has ended. `finished` runs at most once, before this returns, and only
// when the command ran and its output was read; on 0 it has not been called and `error` holds the
// reason.
int runShellCommand(wrenly_text command, wrenly_text activationToken, wrenly_shell_command_finished finished,
                    void* userData, wrenly_text_sink error) noexcept {
    return guarded(error, 0, [&] {
        ShellCommandResult result;
        std::string reason;
        if (!wrenly::runShellCommand(textFromModule(command), optionalTextFromModule(activationToken), result,
                                     reason)) {
            putText(error, reason);
            return 0;
        }
        // The command's own failure is still a success here: with exit status 3, terminationStatus
        // is 3 and the function gives 1. Both `value` and `result` end with this call, so
        // `finished` must copy the output to keep it.
        const wrenly_shell_command_result value{moduleText(result.output), result.omittedBytes,
                                                result.terminationStatus};
        finished(userData, &value);
        return 1;
    });
}

void useProgramDirectory(wrenly_text directory) noexcept {
    try {
        // The qualifier matters: the bare name would find this wrapper, which hides the function
        // of the enclosing namespace.
        wrenly::useProgramDirectory(textFromModule(directory));
    } catch (...) {
        // Out of memory: the programs are then looked for beside the loading program.
    }
}

// The entries are matched to the struct's fields by position, so their order must follow its
// declaration. Version and size stand first, where a loader can compare them before it calls
// anything.
constexpr wrenly_desktop_module_functions kFunctions = {
    WRENLY_DESKTOP_MODULE_VERSION,
    sizeof(wrenly_desktop_module_functions),
    createPresenter,
    destroyPresenter,
    present,
    withdraw,
    withdrawWithoutAnswer,
    withdrawClicked,
    serverAvailable,
    followNotification,
    activateApplication,
    openUrl,
    runShellCommand,
    useProgramDirectory,
};

}  // namespace
}  // namespace wrenly

// The one symbol meant for the loader: C linkage keeps its name unmangled, and default visibility
// exports it even where the build hides symbols. The table is static, so the caller never frees
// it, and it stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const wrenly_desktop_module_functions*
wrenly_desktop_module() noexcept {
    return &wrenly::kFunctions;
}

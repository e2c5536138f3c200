/*
 * Replays a click from the command line: it turns the text into an id, looks that id up in the
 * store, starts the tool and waits for it. Each stage ends the command with its own message on
 * standard error when it fails. The command's result is otherwise the tool's own.
 */
#include "platform/centre/click_command.hpp"

#include <cstdio>
#include <string>

#include "platform/click_launch.hpp"
#include "platform/exit_status.hpp"
#include "platform/notification_centre.hpp"

namespace wrenly::platform {

int runClickCommand(std::string_view identifierText) {
    // Shared by text that is no id and by an id that the store does not hold. The precision bounds
    // the print, as a string_view need not end in NUL.
    auto noSuchNotification = [&] {
        std::fprintf(stderr, "wrenly-centre: no delivered notification with id %.*s\n",
                     static_cast<int>(identifierText.size()), identifierText.data());
        return static_cast<int>(ExitStatus::usage);
    };
    std::optional<std::int64_t> parsed = parseNotificationIdentifier(identifierText);
    if (!parsed) return noSuchNotification();
    std::int64_t identifier = *parsed;

    std::optional<UserNotification> clicked;
    std::string error;
    if (!UserNotificationCenter::systemNotificationCenter().deliveredNotificationWithIdentifier(identifier, clicked,
                                                                                                error)) {
        std::fprintf(stderr, "wrenly-centre: %s\n", error.c_str());
        return static_cast<int>(ExitStatus::failure);
    }
    // The lookup succeeded but found nothing, unlike the store failure above, which returns
    // another status.
    if (!clicked) return noSuchNotification();

    GObjectPtr<GSubprocess> tool = startToolForClick(identifier, ClickOutput::inherit, error);
    if (!tool) {
        std::fprintf(stderr, "wrenly-centre: %s\n", error.c_str());
        return static_cast<int>(ExitStatus::failure);
    }
    GErrorPtr failure;
    if (!g_subprocess_wait(tool.get(), nullptr, GErrorSlot(failure))) {
        std::fprintf(stderr, "wrenly-centre: cannot wait for the tool: %s\n", failure->message);
        return static_cast<int>(ExitStatus::failure);
    }
    return exitStatusOf(tool.get());
}

}  // namespace wrenly::platform

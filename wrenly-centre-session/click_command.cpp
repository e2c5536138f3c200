/*
 * Checks a click in steps before anything is launched: the text must parse as an id, the store
 * must hold a delivered notification with it, and a given action must match one of its buttons.
 * Only then does the tool start as a child process, and its status becomes the result. Wrong input
 * returns the usage status; a store, launch or wait error returns the failure status.
 */
#include "wrenly-centre-session/click_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "launch/tool_for_click.hpp"
#include "store/store_sqlite.hpp"
#include "system/exit_status.hpp"
#include "system/notification_identifier.hpp"
#include "system/terminal_text.hpp"

namespace wrenly {

namespace {

// What the caller gave, as standard error is to show it: on a terminal, a control character in
// it must not act on the terminal.
std::string shownOnStandardError(std::string_view given) {
    return isTerminal(STDERR_FILENO) ? terminalSafeText(given) : std::string(given);
}

}  // namespace

int runClickCommand(std::string_view identifierText, const std::optional<std::string>& action) {
    // Shared by text that does not parse as an id and by an id the store does not find, so it
    // prints the caller's text, not a number.
    auto noSuchNotification = [&] {
        std::fprintf(stderr, "wrenly-centre: no delivered notification with id %s\n",
                     shownOnStandardError(identifierText).c_str());
        return static_cast<int>(ExitStatus::usage);
    };
    std::optional<std::int64_t> parsed = parseNotificationIdentifier(identifierText);
    if (!parsed) return noSuchNotification();
    std::int64_t identifier = *parsed;

    std::string error;
    std::unique_ptr<SqliteNotificationStore> store = SqliteNotificationStore::openCentre(error);
    // Folds a failed open into the lookup's result: an error here means the store failed, while a
    // success holding nullopt means no such notification.
    StoreResult<std::optional<Notification>> found =
        store ? store->findDeliveredNotification(identifier) : StoreFailure(error);
    if (!found) {
        std::fprintf(stderr, "wrenly-centre: %s\n", found.error().c_str());
        return static_cast<int>(ExitStatus::failure);
    }
    std::optional<Notification>& clicked = *found;
    if (!clicked) return noSuchNotification();
    // The label must match exactly; without an action the check is skipped.
    if (action && std::find(clicked->actions.begin(), clicked->actions.end(), *action) == clicked->actions.end()) {
        std::fprintf(stderr, "wrenly-centre: notification %s has no button \"%s\"\n",
                     std::to_string(identifier).c_str(), shownOnStandardError(*action).c_str());
        return static_cast<int>(ExitStatus::usage);
    }
    store.reset();  // the tool opens the store on its own

    GObjectPtr<GSubprocess> tool = startToolForClick(identifier, ClickOutput::inherit, std::nullopt, action, error);
    if (!tool) {
        std::fprintf(stderr, "wrenly-centre: %s\n", error.c_str());
        return static_cast<int>(ExitStatus::failure);
    }
    GErrorPtr failure;
    // False only when waiting itself fails; a tool that ends with a nonzero status still counts as
    // waited for.
    if (!g_subprocess_wait(tool.get(), nullptr, GErrorSlot(failure))) {
        std::fprintf(stderr, "wrenly-centre: cannot wait for the tool: %s\n", failure->message);
        return static_cast<int>(ExitStatus::failure);
    }
    return exitStatusOf(tool.get());
}

}  // namespace wrenly

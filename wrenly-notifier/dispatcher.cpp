#include <algorithm>

#include "system/log.hpp"
#include "system/percent_escape.hpp"
#include "system/standard_input.hpp"
#include "system/user_name.hpp"
#include "system/utf8.hpp"
#include "wrenly-notifier/app_delegate.hpp"
#include "wrenly-notifier/option_lookup.hpp"
#include "wrenly-notifier/sender_identity.hpp"

namespace wrenly {

AppDelegate::AppDelegate(std::vector<std::string> arguments, UserNotificationCenter& center, RunLoop& loop)
    : m_arguments(std::move(arguments)),
      m_defaults(std::span<const std::string>(m_arguments).subspan(m_arguments.empty() ? 0 : 1)),
      m_center(center),
      m_loop(loop) {}

std::optional<ExitStatus> AppDelegate::applicationDidFinishLaunching(const LaunchNotification& notification) {
    // A launch for a click does that and nothing else, whatever the arguments say.
    if (auto clicked = notification.userInfo.find(NSApplicationLaunchUserNotificationKey);
        clicked != notification.userInfo.end()) {
        m_activationToken = notification.activationToken;
        m_clickAction = notification.action;
        return userActivatedNotification(clicked->second);
    }

    // Matched on the raw arguments, before anything else: even "-message -help" asks for help.
    if (std::ranges::find(m_arguments, "-help") != m_arguments.end()) {
        printHelpBanner();
        return ExitStatus::success;
    }

    // Decided before anything else: a centre that cannot be used says so whatever the options are.
    if (std::string reason; !m_center.isRunning(reason)) {
        logFailure("Cannot use the notification centre: %@", {reason});
        logFailure(
            "[!] Unable to post a notification for the current user (%@), as it has no running NotificationCenter "
            "instance.",
            {userName()});
        return ExitStatus::failure;
    }

    SubscriptAndUnescape defaults(m_defaults);
    std::optional<std::string> subtitle = defaults["subtitle"];
    std::optional<std::string> message = defaults["message"];
    std::optional<std::string> remove = defaults["remove"];
    std::optional<std::string> list = defaults["list"];
    std::optional<std::string> sound = defaults["sound"];

    // Piped text is the message as it stands: no trimming, no backslash rule.
    if (!message && !standardInputIsTerminal()) {
        if (std::optional<std::string> bytes = readStandardInputToEnd()) {
            message = decodeUtf8(std::move(*bytes));
            if (!message) logWarning("Standard input was not UTF-8 text and was ignored.");
        }
    }

    if (!message && !remove && !list) {
        printHelpBanner();
        return ExitStatus::failure;
    }

    if (list) return listNotificationWithGroupID(*list) ? ExitStatus::success : ExitStatus::failure;

    // Only a delivery uses them, and they are checked before any of it happens: a mistyped value
    // neither removes nor delivers. A removal alone goes on whatever they say.
    std::optional<PresentationOptions> presentation;
    if (message) {
        presentation = readPresentationOptions(defaults);
        if (!presentation) return ExitStatus::failure;
    }

    // From here on, removal and delivery act as the -sender application when one is given.
    const std::string sender = fakeBundleIdentifier(defaults);

    // A run that waits for the user needs a desktop that shows the notification and tells what
    // became of it; without one it changes nothing.
    if (std::string reason; presentation && presentation->waitSeconds && !m_center.canFollowNotifications(reason)) {
        logFailure("Cannot wait for the notification: %@", {reason});
        return ExitStatus::failure;
    }

    if (remove) {
        if (!removeNotificationWithGroupID(*remove, sender)) return ExitStatus::failure;
        if (!message) return ExitStatus::success;
    }

    NotificationOptions options;
    if (auto activate = defaults["activate"]) options["bundleID"] = *activate;
    if (auto group = defaults["group"]) options["groupID"] = *group;
    if (auto execute = defaults["execute"]) options["command"] = *execute;
    if (auto open = defaults["open"]) options["open"] = addingPercentEscapes(*open);

    std::string title = defaults["title"].value_or("Wrenly");
    m_presentation = std::move(*presentation);

    if (!deliverNotificationWithTitle(title, subtitle, *message, options, sound, sender)) return ExitStatus::failure;
    return std::nullopt;
}

}  // namespace wrenly

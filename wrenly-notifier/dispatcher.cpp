#include <algorithm>

#include "wrenly-notifier/app_delegate.hpp"
#include "wrenly-notifier/sender_identity.hpp"
#include "wrenly-notifier/option_lookup.hpp"
#include "system/exit_status.hpp"
#include "system/log.hpp"
#include "system/percent_escape.hpp"
#include "system/standard_input.hpp"
#include "wrenly-notifier/user_defaults.hpp"
#include "system/user_name.hpp"
#include "system/utf8.hpp"
#include "wrenly-notifier/workspace.hpp"

namespace wrenly {




void AppDelegate::applicationDidFinishLaunching(const LaunchNotification& notification) {
    // A launch for a click does that and nothing else, whatever the arguments say.
    if (auto clicked = notification.userInfo.find(NSApplicationLaunchUserNotificationKey);
        clicked != notification.userInfo.end()) {
        userActivatedNotification(clicked->second);
    }

    // Matched on the raw arguments, before anything else: even "-message -help" asks for help.
    if (std::ranges::find(processArguments(), "-help") != processArguments().end()) {
        printHelpBanner();
        exitWith(ExitStatus::success);
    }

    std::vector<std::string> running = runningApplicationIdentifiers();
    if (std::ranges::find(running, kNotificationCentreIdentifier) == running.end()) {
        logEntry(
            "[!] Unable to post a notification for the current user (%@), as it has no running NotificationCenter "
            "instance.",
            {userName()});
        exitWith(ExitStatus::failure);
    }

    SubscriptAndUnescape defaults(UserDefaults::standardUserDefaults());
    std::optional<std::string> subtitle = defaults["subtitle"];
    std::optional<std::string> message = defaults["message"];
    std::optional<std::string> remove = defaults["remove"];
    std::optional<std::string> list = defaults["list"];
    std::optional<std::string> sound = defaults["sound"];

    // Piped text is the message as it stands: no trimming, no backslash rule.
    if (!message && !standardInputIsTerminal()) {
        if (std::optional<std::string> bytes = readStandardInputToEnd()) {
            message = decodeUtf8(std::move(*bytes));
        }
    }

    if (!message && !remove && !list) {
        printHelpBanner();
        exitWith(ExitStatus::failure);
    }

    if (list) {
        listNotificationWithGroupID(*list);
        exitWith(ExitStatus::success);
    }

    if (defaults["sender"]) installFakeBundleIdentifier();

    if (remove) {
        removeNotificationWithGroupID(*remove);
        if (!message) exitWith(ExitStatus::success);
    }

    NotificationOptions options;
    if (auto activate = defaults["activate"]) options["bundleID"] = *activate;
    if (auto group = defaults["group"]) options["groupID"] = *group;
    if (auto execute = defaults["execute"]) options["command"] = *execute;
    if (auto open = defaults["open"]) options["open"] = addingPercentEscapes(*open);

    std::string title = defaults["title"].value_or("Wrenly");

    deliverNotificationWithTitle(title, subtitle, *message, options, sound);
}

}  // namespace wrenly

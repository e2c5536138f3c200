/*
 * Decides what one run does: handle a click, print help, list, remove, deliver, or remove and then
 * deliver. The order of the checks is the precedence: a list request wins over removal and
 * delivery, and a removal ends the run only when there is no message. Listing, removal and help
 * exit here, while a delivery leaves the exit to the delegate's callbacks.
 */
#include <algorithm>

#include "app/app_delegate.hpp"
#include "identity/fake_bundle_identifier.hpp"
#include "options/option_lookup.hpp"
#include "platform/exit_status.hpp"
#include "platform/log.hpp"
#include "platform/percent_escape.hpp"
#include "platform/standard_input.hpp"
#include "platform/user_defaults.hpp"
#include "platform/user_name.hpp"
#include "platform/utf8.hpp"
#include "platform/workspace.hpp"

namespace wrenly {

using platform::ExitStatus;
using platform::exitWith;

void AppDelegate::applicationDidFinishLaunching(const platform::LaunchNotification& notification) {
    // A launch for a click does that and nothing else, whatever the arguments say.
    if (auto clicked = notification.userInfo.find(platform::NSApplicationLaunchUserNotificationKey);
        clicked != notification.userInfo.end()) {
        userActivatedNotification(clicked->second);
    }

    // Matched on the raw arguments, before anything else: even "-message -help" asks for help.
    if (std::ranges::find(platform::processArguments(), "-help") != platform::processArguments().end()) {
        printHelpBanner();
        exitWith(ExitStatus::success);
    }

    // Checked after the help request, so that help can be had without a running notification
    // centre.
    std::vector<std::string> running = platform::runningApplicationIdentifiers();
    if (std::ranges::find(running, platform::kNotificationCentreIdentifier) == running.end()) {
        platform::logEntry(
            "[!] Unable to post a notification for the current user (%@), as it has no running NotificationCenter "
            "instance.",
            {platform::userName()});
        exitWith(ExitStatus::failure);
    }

    SubscriptAndUnescape defaults(platform::UserDefaults::standardUserDefaults());
    std::optional<std::string> subtitle = defaults["subtitle"];
    std::optional<std::string> message = defaults["message"];
    std::optional<std::string> remove = defaults["remove"];
    std::optional<std::string> list = defaults["list"];
    std::optional<std::string> sound = defaults["sound"];

    // Piped text is the message as it stands: no trimming, no backslash rule.
    if (!message && !platform::standardInputIsTerminal()) {
        if (std::optional<std::string> bytes = platform::readStandardInputToEnd()) {
            message = platform::decodeUtf8(std::move(*bytes));
        }
    }

    // This tests whether an option is present, not what it holds: an empty message still counts as
    // a message.
    if (!message && !remove && !list) {
        printHelpBanner();
        exitWith(ExitStatus::failure);
    }

    if (list) {
        listNotificationWithGroupID(*list);
        exitWith(ExitStatus::success);
    }

    // Only the presence of the option matters here; its value is not passed on. It comes before
    // the removal and the delivery, so that both run after the identifier is installed.
    if (defaults["sender"]) installFakeBundleIdentifier();

    if (remove) {
        removeNotificationWithGroupID(*remove);
        if (!message) exitWith(ExitStatus::success);
    }

    // The keys differ from the option names: "group" becomes "groupID", which the delivery method
    // looks up to replace the group's old notification. An option that was not given leaves no
    // key.
    NotificationOptions options;
    if (auto activate = defaults["activate"]) options["bundleID"] = *activate;
    if (auto group = defaults["group"]) options["groupID"] = *group;
    if (auto execute = defaults["execute"]) options["command"] = *execute;
    if (auto open = defaults["open"]) options["open"] = platform::addingPercentEscapes(*open);

    std::string title = defaults["title"].value_or("Wrenly");

    // The message is set by now: without one, the run has ended above in the help banner, the list
    // or the removal.
    deliverNotificationWithTitle(title, subtitle, *message, options, sound);
}

}  // namespace wrenly

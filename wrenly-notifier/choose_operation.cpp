#include <algorithm>

#include "system/log.hpp"
#include "system/percent_escape.hpp"
#include "system/standard_input.hpp"
#include "system/user_name.hpp"
#include "system/utf8.hpp"
#include "wrenly-notifier/notifier_run.hpp"
#include "wrenly-notifier/option_lookup.hpp"
#include "wrenly-notifier/remote_refusal.hpp"
#include "wrenly-notifier/sender_id.hpp"

namespace wrenly {

NotifierRun::NotifierRun(std::vector<std::string> arguments, NotificationCentre& centre, MainLoop& loop)
    : m_arguments(std::move(arguments)),
      m_options(std::span<const std::string>(m_arguments).subspan(m_arguments.empty() ? 0 : 1)),
      m_centre(centre),
      m_loop(loop) {}

std::optional<ExitStatus> NotifierRun::run(const ClickLaunch& launch) {
    // A launch for a click does that and nothing else, whatever the arguments say.
    if (launch.clicked) {
        m_activationToken = launch.activationToken;
        m_clickedButton = launch.button;
        return carryOutClick(*launch.clicked);
    }

    // Matched on the raw arguments, before anything else: even "-message -help" asks for help.
    if (std::ranges::find(m_arguments, "-help") != m_arguments.end()) {
        printHelpBanner();
        return ExitStatus::success;
    }

    // Decided before anything else: a centre that cannot be used says so whatever the options are.
    if (std::string reason; !m_centre.isUsable(reason)) {
        logFailure("Cannot use the notification centre: %s", {reason});
        logFailure(
            "[!] Unable to post a notification for the current user (%s), as it has no running NotificationCenter "
            "instance.",
            {userName()});
        return ExitStatus::failure;
    }

    OptionLookup options(m_options);
    std::optional<std::string> subtitle = options.value("subtitle");
    std::optional<std::string> message = options.value("message");
    std::optional<std::string> remove = options.value("remove");
    std::optional<std::string> list = options.value("list");
    std::optional<std::string> sound = options.value("sound");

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

    if (list) return listGroup(*list) ? ExitStatus::success : ExitStatus::failure;

    // Before anything changes, here or on the desktop elsewhere.
    if (refusesToTravel(options, [this] { return m_centre.publishesThroughBroker(); })) return ExitStatus::failure;

    // Only a delivery uses them, and they are checked before any of it happens: a mistyped value
    // neither removes nor delivers. A removal alone goes on whatever they say.
    std::optional<PresentationOptions> presentation;
    if (message) {
        presentation = readPresentationOptions(options);
        if (!presentation) return ExitStatus::failure;
    }

    // From here on, removal and delivery act as the -sender application when one is given.
    const std::string sender = senderId(options);

    // A run that waits for the user needs a desktop that shows the notification and tells what
    // became of it; without one it changes nothing.
    if (std::string reason; presentation && presentation->waitSeconds && !m_centre.canFollowNotifications(reason)) {
        logFailure("Cannot wait for the notification: %s", {reason});
        return ExitStatus::failure;
    }

    if (remove) {
        if (!removeGroup(*remove, sender)) return ExitStatus::failure;
        if (!message) return ExitStatus::success;
    }

    UserInfo userInfo;
    if (auto activate = options.value("activate")) userInfo[kDesktopEntryKey] = *activate;
    if (auto group = options.value("group")) userInfo[kGroupKey] = *group;
    if (auto execute = options.value("execute")) userInfo[kCommandKey] = *execute;
    if (auto open = options.value("open")) userInfo[kOpenKey] = addingPercentEscapes(*open);

    std::string title = options.value("title").value_or("Wrenly");
    m_presentation = std::move(*presentation);

    if (!deliver(title, subtitle, *message, userInfo, sound, sender)) return ExitStatus::failure;
    return std::nullopt;
}

}  // namespace wrenly

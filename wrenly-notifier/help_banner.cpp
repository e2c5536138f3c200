/*
 * Holds the usage text and prints it to standard output with the executable name and version of
 * the build filled in. Printing neither ends the run nor decides its exit status; that is left to
 * the caller.
 */
#include <cstdio>

#include "system/build_info.hpp"
#include "wrenly-notifier/notifier_run.hpp"

namespace wrenly {

namespace {

// Part of the tool's fixed interface, word for word, even where it describes another system (the
// bundle identifier of -activate and -sender is a desktop-entry id here): the manual page gives
// the facts of this one.
constexpr const char* kHelpBanner =
    "%s (%s) is a command-line tool to send OS X User Notifications.\n"
    "\n"
    "Usage: %s -[message|list|remove] [VALUE|ID|ID] [options]\n"
    "\n"
    "   Either of these is required (unless message data is piped to the tool):\n"
    "\n"
    "       -help              Display this help banner.\n"
    "       -message VALUE     The notification message.\n"
    "       -remove ID         Removes a notification with the specified \u2018group\u2019 ID.\n"
    "       -list ID           If the specified \u2018group\u2019 ID exists show when it was delivered,\n"
    "                          or use \u2018ALL\u2019 as ID to see all notifications.\n"
    "                          The output is a tab-separated list.\n"
    "\n"
    "   Optional:\n"
    "\n"
    "       -title VALUE       The notification title. Defaults to \u2018Terminal\u2019.\n"
    "       -subtitle VALUE    The notification subtitle.\n"
    "       -sound NAME        The name of a sound to play when the notification appears. The names are listed\n"
    "                          in Sound Preferences. Use 'default' for the default notification sound.\n"
    "       -group ID          A string which identifies the group the notifications belong to.\n"
    "                          Old notifications with the same ID will be removed.\n"
    "       -activate ID       The bundle identifier of the application to activate when the user clicks the "
    "notification.\n"
    "       -sender ID         The bundle identifier of the application that should be shown as the sender, "
    "including its icon.\n"
    "       -open URL          The URL of a resource to open when the user clicks the notification.\n"
    "       -execute COMMAND   A shell command to perform when the user clicks the notification.\n"
    "\n"
    "When the user activates a notification, the results are logged to the system logs.\n"
    "Use Console.app to view these logs.\n"
    "\n"
    "Note that in some circumstances the first character of a message has to be escaped in order to be "
    "recognized.\n"
    "An example of this is when using an open bracket, which has to be escaped like so: \u2018\\[\u2019.\n"
    "\n"
    "For more information see the README of wrenly-notifier and its manual page, wrenly-notifier(1).\n";

}  // namespace

// run() calls this in two cases: for -help, where it then returns success, and when there is no
// message, -remove or -list, where it returns failure. The text goes to standard output in both,
// so a script has to tell them apart by the exit status.
void NotifierRun::printHelpBanner() {
    // The banner is itself the format string, so its three %s take these arguments in order: name,
    // version, then the name again for the usage line. A placeholder added to or moved in the text
    // needs the same change here, and a literal percent sign in it has to be written as %%.
    std::printf(kHelpBanner, build::kExecutableName, build::kShortVersion, build::kExecutableName);
}

}  // namespace wrenly

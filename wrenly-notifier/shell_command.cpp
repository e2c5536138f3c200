#include <utility>

#include "desktop-loader/desktop_module.hpp"
#include "system/log.hpp"
#include "system/utf8.hpp"
#include "wrenly-notifier/app_delegate.hpp"

namespace wrenly {

bool AppDelegate::executeShellCommand(const std::string& command) {
    ShellCommandResult result;
    std::string error;
    DesktopModule* desktop = desktopModule(error);
    // The shell is something that the click starts: when nothing took the token before it, the
    // command gets it, for the window that it opens (xdg-open, an editor) to take the focus.
    if (desktop == nullptr ||
        !desktop->runShellCommand(command, std::exchange(m_activationToken, std::nullopt), result, error)) {
        logFailure("%@", {error});
        return false;
    }
    if (result.omittedBytes > 0) {
        // The limit may have cut a character in two: its first bytes go with the rest, so that
        // what is kept of a UTF-8 output still reads as UTF-8.
        size_t kept = lengthWithoutCutCharacter(result.output);
        result.omittedBytes += result.output.size() - kept;
        result.output.resize(kept);
    }
    std::uint64_t keptBytes = result.output.size();
    logReport("command output:\n%@", {decodeUtf8(std::move(result.output))});
    if (result.omittedBytes > 0) {
        logNotice("Left out %@ more bytes of the command output after its first %@ bytes.",
                  {std::to_string(result.omittedBytes), std::to_string(keptBytes)});
    }
    return result.terminationStatus == 0;
}

}  // namespace wrenly

#include "wrenly-notifier/app_delegate.hpp"
#include "system/log.hpp"
#include "system/shell_command.hpp"
#include "system/utf8.hpp"

namespace wrenly {

bool AppDelegate::executeShellCommand(const std::string& command) {
    ShellCommandResult result;
    std::string error;
    if (!runShellCommand(command, result, error)) {
        logEntry("%@", {error});
        return false;
    }
    logEntry("command output:\n%@", {decodeUtf8(std::move(result.output))});
    return result.terminationStatus == 0;
}

}  // namespace wrenly

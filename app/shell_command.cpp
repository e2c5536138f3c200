/*
 * Runs a shell command and logs its output, or the error if it could not be run; only a run that
 * ends with status 0 counts as success.
 */
#include "app/app_delegate.hpp"
#include "platform/log.hpp"
#include "platform/shell_task.hpp"
#include "platform/utf8.hpp"

namespace wrenly {

bool AppDelegate::executeShellCommand(const std::string& command) {
    platform::ShellCommandResult result;
    std::string error;
    if (!platform::runShellCommand(command, result, error)) {
        platform::logEntry("%@", {error});
        return false;
    }
    platform::logEntry("command output:\n%@", {platform::decodeUtf8(std::move(result.output))});
    return result.terminationStatus == 0;
}

}  // namespace wrenly

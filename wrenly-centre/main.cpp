/*
 * Picks the one command that a run of wrenly-centre carries out. Logging and the handling of the
 * file size limit are set up first, then the first argument chooses the branch. Help and version
 * are answered here, list and remove parse their options and work in this process, and a session
 * command hands the process over to another program. The status that the chosen branch gives ends
 * the process.
 */
#include <cstdio>
#include <span>
#include <string_view>

#include "store/centre_directory.hpp"
#include "system/build_info.hpp"
#include "system/exit_status.hpp"
#include "system/file_size_limit.hpp"
#include "system/log.hpp"
#include "wrenly-centre/centre_usage.hpp"
#include "wrenly-centre/command_arguments.hpp"
#include "wrenly-centre/list_command.hpp"
#include "wrenly-centre/remove_command.hpp"
#include "wrenly-centre/session_program.hpp"

namespace {

using wrenly::ExitStatus;
using wrenly::wrongCentreCall;

int list(std::span<const char* const> arguments) {
    std::string error;
    std::optional<wrenly::CommandArguments> parsed =
        wrenly::parseCommandArguments(arguments, {"--group", "--sender"}, {"--groups"}, error);
    if (!parsed) return wrongCentreCall("list: " + error);
    if (!parsed->operands.empty()) return wrongCentreCall("list takes no operands, only options");
    // The selection is filled by position, sender before group. Both are optional strings, so
    // swapping them would still compile and filter by the wrong field.
    return wrenly::runListCommand(
        {parsed->value("--sender"), parsed->value("--group")},
        parsed->flag("--groups") ? wrenly::ListFormat::groupIdentifiers : wrenly::ListFormat::json);
}

int remove(std::span<const char* const> arguments) {
    std::string error;
    std::optional<wrenly::CommandArguments> parsed = wrenly::parseCommandArguments(arguments, {"--sender"}, {}, error);
    if (!parsed) return wrongCentreCall("remove: " + error);
    // No operand is an error rather than a removal of everything: ALL has to be spelled out.
    if (parsed->operands.size() != 1) return wrongCentreCall("remove takes one group id, or ALL");
    // Without --sender only the notifications under the tool's own desktop entry id are removed,
    // whereas list without it covers every sender.
    return wrenly::runRemoveCommand(parsed->operands[0],
                                    parsed->value("--sender").value_or(wrenly::build::kDesktopEntryId));
}

}  // namespace

int main(int argc, char** argv) {
    wrenly::setLogIdentity("wrenly-centre");
    wrenly::setLogFileDirectory(wrenly::centreDirectoryPath);
    wrenly::failWritesPastFileSizeLimit();
    // Protects the read of argv[1] and keeps argc - 2 from going negative, which the cast to
    // size_t would turn into a huge length. For `wrenly-centre list --group a`, argc is 4 and the
    // span holds the last two arguments.
    if (argc < 2) return wrongCentreCall("no command given");
    std::string_view command = argv[1];
    std::span<const char* const> arguments(argv + 2, static_cast<size_t>(argc - 2));
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(wrenly::kCentreUsage, stdout);
        return static_cast<int>(ExitStatus::success);
    }
    if (command == "--version") {
        if (argc != 2) return wrongCentreCall("--version takes no arguments");
        std::printf("wrenly-centre (%s)\n", wrenly::build::kShortVersion);
        return static_cast<int>(ExitStatus::success);
    }
    if (command == "list") return list(arguments);
    if (command == "remove") return remove(arguments);
    // The commands that reach the desktop's session run in a program of their own, which loads GIO
    // and the agent's libraries: a listing or a removal loads none of them.
    if (wrenly::isSessionCommand(command)) return wrenly::runInSessionProgram(argc, argv);
    return wrongCentreCall("unknown command");
}

/*
 * Starts a command-line tool for a click, and copies what it prints and its exit status into the
 * log without blocking the event loop. launchToolForClick hands a RunningTool to the asynchronous
 * read, and toolEnded takes it back when the output has ended.
 */
#include "desktop/click_launcher_subprocess.hpp"

#include <memory>
#include <string_view>

#include "system/click_launch.hpp"
#include "system/glib_handles.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

// Owns what a running tool needs until it ends; not the launcher, which may go first.
struct RunningTool {
    std::int64_t identifier;
    GObjectPtr<GSubprocess> process;
    ClickLauncher::Ended ended;
};

}  // namespace

bool SubprocessClickLauncher::launchToolForClick(std::int64_t identifier,
                                                 const std::optional<std::string>& activationToken,
                                                 const std::optional<std::string>& action, Ended ended,
                                                 std::string& error) {
    GObjectPtr<GSubprocess> process =
        startToolForClick(identifier, ClickOutput::captured, activationToken, action, error);
    if (!process) return false;
    // Taken before the call, because the arguments may be evaluated in any order and the move
    // could empty `process` first.
    GSubprocess* started = process.get();
    // Reads the tool's output to its end and reaps it, without holding up the event loop.
    g_subprocess_communicate_async(started, nullptr, nullptr, toolEnded,
                                   new RunningTool{identifier, std::move(process), std::move(ended)});
    return true;
}

void SubprocessClickLauncher::toolEnded(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RunningTool> tool(static_cast<RunningTool*>(data));
    GBytes* rawOutput = nullptr;
    GErrorPtr failure;
    bool read =
        g_subprocess_communicate_finish(tool->process.get(), result, &rawOutput, nullptr, GErrorSlot(failure)) != FALSE;
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> output(rawOutput, g_bytes_unref);
    std::string identifier = std::to_string(tool->identifier);
    if (!read) {
        logEntry("Cannot read the output of the click on notification %@: %@", {identifier, failure->message});
    } else if (output && g_bytes_get_size(output.get()) > 0) {
        gsize size = 0;
        const auto* bytes = static_cast<const gchar*>(g_bytes_get_data(output.get(), &size));
        // The raw bytes have no terminating null and may be invalid UTF-8; this copy has the one
        // and repairs the other.
        GCharPtr valid(g_utf8_make_valid(bytes, static_cast<gssize>(size)));
        std::string_view remaining = valid.get();
        while (!remaining.empty()) {
            // "a\nb\n" gives the entries "a" and "b" and no empty one at the end; a last line
            // without a newline is taken whole.
            size_t end = remaining.find('\n');
            logEntry("Click on notification %@: %@", {identifier, remaining.substr(0, end)});
            remaining.remove_prefix(end == std::string_view::npos ? remaining.size() : end + 1);
        }
    }
    if (read) {
        logEntry("The click on notification %@ ended with status %@.",
                 {identifier, std::to_string(exitStatusOf(tool->process.get()))});
    }
    // Also runs after a failed read: NotificationAgent counts running clicks with it and would
    // otherwise not become idle again.
    tool->ended();
}

}  // namespace wrenly

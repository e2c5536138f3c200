#include "agent/click_launcher_subprocess.hpp"

#include <memory>
#include <string_view>
#include <vector>

#include "agent/main_loop_call.hpp"
#include "launch/tool_for_click.hpp"
#include "system/glib_handles.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

// Owns what a running tool needs until it ends, or until the launcher goes and cancels the wait.
struct RunningTool {
    std::int64_t identifier;
    GObjectPtr<GSubprocess> process;
    ClickLauncher::Ended ended;
};

// The lines of a captured output, made valid UTF-8 for the log.
std::vector<std::string> lines(GBytes* output) {
    std::vector<std::string> lines;
    gsize size = 0;
    const auto* bytes = output != nullptr ? static_cast<const gchar*>(g_bytes_get_data(output, &size)) : nullptr;
    if (size == 0) return lines;
    GCharPtr valid(g_utf8_make_valid(bytes, static_cast<gssize>(size)));
    std::string_view remaining = valid.get();
    while (!remaining.empty()) {
        size_t end = remaining.find('\n');
        lines.emplace_back(remaining.substr(0, end));
        remaining.remove_prefix(end == std::string_view::npos ? remaining.size() : end + 1);
    }
    return lines;
}

}  // namespace

bool SubprocessClickLauncher::launchToolForClick(std::int64_t identifier,
                                                 const std::optional<std::string>& activationToken,
                                                 const std::optional<std::string>& action, Ended ended,
                                                 std::string& error) {
    GObjectPtr<GSubprocess> process =
        startToolForClick(identifier, ClickOutput::captured, activationToken, action, error);
    if (!process) return false;
    GSubprocess* started = process.get();
    auto running = std::make_unique<RunningTool>(RunningTool{identifier, std::move(process), std::move(ended)});
    // Reads the tool's output to its end and reaps it, without holding up the event loop.
    g_subprocess_communicate_async(started, nullptr, m_cancellable.get(), toolEnded, running.release());
    return true;
}

SubprocessClickLauncher::SubprocessClickLauncher() : m_cancellable(g_cancellable_new()) {}

SubprocessClickLauncher::~SubprocessClickLauncher() {
    // A tool that still runs goes on; its end would reach an agent that may be gone.
    g_cancellable_cancel(m_cancellable.get());
}

void SubprocessClickLauncher::toolEnded(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RunningTool> tool(static_cast<RunningTool*>(data));
    GBytes* rawReport = nullptr;
    GBytes* rawLog = nullptr;
    GErrorPtr failure;
    bool read =
        g_subprocess_communicate_finish(tool->process.get(), result, &rawReport, &rawLog, GErrorSlot(failure)) != FALSE;
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> report(rawReport, g_bytes_unref);
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> log(rawLog, g_bytes_unref);
    if (cancelledByOwner(failure.get())) return;
    std::string identifier = std::to_string(tool->identifier);
    if (!read) {
        logFailure("Cannot read the output of the click on notification %s: %s", {identifier, failure->message});
        tool->ended();
        return;
    }
    for (std::string_view line : lines(log.get())) logReport("Click on notification %s: %s", {identifier, line});
    int status = exitStatusOf(tool->process.get());
    // The tool's report names the options whose action failed (kClickReportVariable).
    std::string failedActions;
    for (std::string_view option : lines(report.get())) {
        if (option != "-activate" && option != "-execute" && option != "-open") continue;
        failedActions += (failedActions.empty() ? "" : ", ") + std::string(option);
    }
    if (status == 0) {
        logReport("The click on notification %s ended with status %s.", {identifier, std::to_string(status)});
    } else if (failedActions.empty()) {
        logFailure("The click on notification %s ended with status %s.", {identifier, std::to_string(status)});
    } else {
        logFailure("The click on notification %s ended with status %s. Failed actions: %s.",
                   {identifier, std::to_string(status), failedActions});
    }
    tool->ended();
}

}  // namespace wrenly

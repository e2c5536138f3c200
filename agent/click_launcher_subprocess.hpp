#pragma once

#include <gio/gio.h>

#include "agent/click_launcher.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// Starts the tool through GSubprocess with its output captured, and writes that output to the
/// log line by line, then the status the tool ended with.
class SubprocessClickLauncher final : public ClickLauncher {
public:
    SubprocessClickLauncher();
    ~SubprocessClickLauncher() override;
    SubprocessClickLauncher(const SubprocessClickLauncher&) = delete;
    SubprocessClickLauncher& operator=(const SubprocessClickLauncher&) = delete;

    bool launchToolForClick(std::int64_t identifier, const std::optional<std::string>& activationToken,
                            const std::optional<std::string>& action, Ended ended, std::string& error) override;

private:
    static void toolEnded(GObject* source, GAsyncResult* result, gpointer data);

    GObjectPtr<GCancellable> m_cancellable;  // of the waits for running tools, cancelled when the launcher goes
};

}  // namespace wrenly

#pragma once

#include <gio/gio.h>

#include "agent/click_launcher.hpp"

namespace wrenly {

/// Starts the tool through GSubprocess with its output captured, and writes that output to the
/// log line by line, then the status the tool ended with.
class SubprocessClickLauncher final : public ClickLauncher {
public:
    bool launchToolForClick(std::int64_t identifier, const std::optional<std::string>& activationToken,
                            const std::optional<std::string>& action, Ended ended, std::string& error) override;

private:
    static void toolEnded(GObject* source, GAsyncResult* result, gpointer data);
};

}  // namespace wrenly

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace wrenly {

/// Starts the tool for a click on a shown notification. Abstract so that the agent's clicks can
/// be recorded instead of spawned; the real one is SubprocessClickLauncher.
class ClickLauncher {
public:
    using Ended = std::function<void()>;

    virtual ~ClickLauncher() = default;

    /// Starts the tool as the system does for a click on notification `identifier`, without
    /// waiting for it, with the server's activation token for the click when it sent one and the
    /// label of the button clicked, if a button was. `ended`
    /// runs from the event loop once the tool has ended, whatever its status. When the tool cannot
    /// start, fills `error` and `ended` never runs.
    virtual bool launchToolForClick(std::int64_t identifier, const std::optional<std::string>& activationToken,
                                    const std::optional<std::string>& action, Ended ended, std::string& error) = 0;
};

}  // namespace wrenly

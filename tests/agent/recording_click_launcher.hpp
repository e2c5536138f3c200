#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/click_launcher.hpp"

namespace wrenly::test {

/// Records the clicks that would start the tool; each one runs until the test ends it.
class RecordingClickLauncher final : public ClickLauncher {
public:
    struct Launch {
        std::int64_t identifier = 0;
        std::optional<std::string> activationToken;
        std::optional<std::string> action;
    };

    bool launchToolForClick(std::int64_t identifier, const std::optional<std::string>& activationToken,
                            const std::optional<std::string>& action, Ended ended, std::string& error) override {
        if (m_failure) {
            error = *std::exchange(m_failure, std::nullopt);
            return false;
        }
        m_launches.push_back({identifier, activationToken, action});
        m_running.push_back(std::move(ended));
        return true;
    }

    /// The notifications whose clicks started the tool, in order.
    std::vector<std::int64_t> launched() const {
        std::vector<std::int64_t> identifiers;
        for (const Launch& launch : m_launches) identifiers.push_back(launch.identifier);
        return identifiers;
    }
    const std::vector<Launch>& launches() const { return m_launches; }

    /// The next launch fails, as when the tool cannot be started.
    void failNextLaunch(std::string error) { m_failure = std::move(error); }

    /// Ends the oldest tool that still runs, as its exit would.
    void endOldest() {
        if (m_running.empty()) {
            ADD_FAILURE() << "no click runs";
            return;
        }
        Ended ended = std::move(m_running.front());
        m_running.pop_front();
        ended();
    }

private:
    std::vector<Launch> m_launches;
    std::deque<Ended> m_running;
    std::optional<std::string> m_failure;
};

}  // namespace wrenly::test

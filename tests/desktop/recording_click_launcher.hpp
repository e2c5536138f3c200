#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "desktop/click_launcher.hpp"

namespace wrenly::test {

/// Records the clicks that would start the tool; each one runs until the test ends it.
class RecordingClickLauncher final : public ClickLauncher {
public:
    bool launchToolForClick(std::int64_t identifier, Ended ended, std::string&) override {
        m_launched.push_back(identifier);
        m_running.push_back(std::move(ended));
        return true;
    }

    const std::vector<std::int64_t>& launched() const { return m_launched; }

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
    std::vector<std::int64_t> m_launched;
    std::deque<Ended> m_running;
};

}  // namespace wrenly::test

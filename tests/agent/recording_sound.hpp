#pragma once

#include <string>
#include <utility>
#include <vector>

#include "agent/sound.hpp"

namespace wrenly::test {

/// Records the sounds it is asked to play; plays none.
class RecordingSound final : public NotificationSound {
public:
    bool play(const std::string& sound, std::string&) override {
        m_played.push_back(sound);
        return true;
    }

    /// The sounds played since the last call.
    std::vector<std::string> takePlayed() { return std::exchange(m_played, {}); }

private:
    std::vector<std::string> m_played;
};

}  // namespace wrenly::test

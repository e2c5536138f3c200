#pragma once

#include <string>

namespace wrenly {

/// Plays notification sounds for notification servers that play none. Abstract so that the
/// agent can be driven without the sound library; the real one is CanberraSound.
class NotificationSound {
public:
    virtual ~NotificationSound() = default;

    /// `sound`: a name of the freedesktop sound theme, or an absolute path of a sound file.
    /// Returns once the sound has started; fills `error` when it cannot.
    virtual bool play(const std::string& sound, std::string& error) = 0;
};

}  // namespace wrenly

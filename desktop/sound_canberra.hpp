#pragma once

#include <canberra.h>

#include <memory>
#include <string>

namespace wrenly {

/// Plays notification sounds through libcanberra, for notification servers that play none.
class CanberraSound {
public:
    /// `sound`: a name of the freedesktop sound theme, or an absolute path of a sound file.
    /// Returns once the sound has started; fills `error` when it cannot.
    bool play(const std::string& sound, std::string& error);

private:
    struct ContextDestroyer {
        void operator()(ca_context* context) const { ca_context_destroy(context); }
    };
    std::unique_ptr<ca_context, ContextDestroyer> m_context;  // made at the first sound
};

}  // namespace wrenly

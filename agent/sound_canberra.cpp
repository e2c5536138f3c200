/*
 * Plays a sound through one libcanberra context, which the first play() creates and later calls
 * reuse.
 */
#include "agent/sound_canberra.hpp"

namespace wrenly {

bool CanberraSound::play(const std::string& sound, std::string& error) {
    if (!m_context) {
        // Stored only on success, so after a failure the next sound tries again.
        ca_context* raw = nullptr;
        if (int result = ca_context_create(&raw); result != CA_SUCCESS) {
            error = std::string("cannot set up sound playback: ") + ca_strerror(result);
            return false;
        }
        m_context.reset(raw);
        ca_context_change_props(raw, CA_PROP_APPLICATION_NAME, "wrenly-centre", nullptr);
    }
    // A leading slash means a file; anything else is looked up as a sound theme's event name.
    bool isFile = !sound.empty() && sound.front() == '/';
    int result = ca_context_play(m_context.get(), 0, isFile ? CA_PROP_MEDIA_FILENAME : CA_PROP_EVENT_ID, sound.c_str(),
                                 CA_PROP_EVENT_DESCRIPTION, "Notification", nullptr);
    if (result != CA_SUCCESS) {
        error = "cannot play the sound " + sound + ": " + ca_strerror(result);
        return false;
    }
    return true;
}

}  // namespace wrenly

#pragma once

#include <canberra.h>

#include <memory>
#include <string>

#include "agent/sound.hpp"

namespace wrenly {

/// Plays notification sounds through libcanberra, for notification servers that play none.
class CanberraSound final : public NotificationSound {
public:
    bool play(const std::string& sound, std::string& error) override;

private:
    struct ContextDestroyer {
        void operator()(ca_context* context) const { ca_context_destroy(context); }
    };
    std::unique_ptr<ca_context, ContextDestroyer> m_context;  // made at the first sound
};

}  // namespace wrenly

/*
 * Refills a bucket only when its machine posts, from the time passed since then, so no timer is
 * needed.
 */
#include "agent/post_flood_limit.hpp"

#include <algorithm>

namespace wrenly {

bool PostFloodLimit::take(const std::string& machine, Clock::time_point now) {
    auto [found, first] = m_buckets.try_emplace(machine, Bucket{m_burst, now});
    Bucket& bucket = found->second;
    if (!first && now > bucket.filled) {
        std::chrono::duration<double> passed = now - bucket.filled;
        bucket.tokens = std::min(m_burst, bucket.tokens + passed.count() * m_perSecond);
        bucket.filled = now;
    }
    // Fractions are kept: at 0.5 tokens a second, an empty bucket allows a post after two seconds.
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

}  // namespace wrenly

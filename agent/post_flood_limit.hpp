#pragma once

#include <chrono>
#include <map>
#include <string>

namespace wrenly {

/// How many posts each machine may have taken: a bucket of `burst` tokens per machine, filled at
/// `perSecond` tokens a second, one token per post. A backlog that the broker kept while the
/// desktop was away arrives at once and is let through up to the burst; a loop gone wrong on a
/// machine is held to the rate, and buries neither the desktop nor the other machines' posts.
class PostFloodLimit {
public:
    using Clock = std::chrono::steady_clock;

    PostFloodLimit(double burst, double perSecond) : m_burst(burst), m_perSecond(perSecond) {}

    /// Whether the machine may have one more post taken now; takes its token when it may.
    bool take(const std::string& machine, Clock::time_point now);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point filled;
    };
    double m_burst;
    double m_perSecond;
    std::map<std::string, Bucket> m_buckets;  // one per machine that posted; machines are the broker's users
};

}  // namespace wrenly

#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace wrenly {

/// Knows a message that the broker delivers a second time (QoS 1 delivers at least once: after a
/// reconnection, what was not acknowledged comes again) by the UUID that its poster gave it. It
/// remembers the last `remembered` UUIDs of each machine, so that memory stays bounded.
class RedeliveryFilter {
public:
    explicit RedeliveryFilter(std::size_t remembered) : m_remembered(remembered) {}

    /// True the first time that the machine's UUID is seen (and remembers it), false for a copy.
    bool firstTime(const std::string& machine, const std::string& uuid);

private:
    struct Seen {
        std::deque<std::string> order;  // oldest first
        std::set<std::string> uuids;
    };
    std::size_t m_remembered;
    std::map<std::string, Seen> m_seen;
};

}  // namespace wrenly

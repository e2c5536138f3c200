/*
 * Pairs a set for lookup with a queue for age, kept in step for each machine.
 */
#include "agent/redelivery_filter.hpp"

namespace wrenly {

bool RedeliveryFilter::firstTime(const std::string& machine, const std::string& uuid) {
    Seen& seen = m_seen[machine];
    if (!seen.uuids.insert(uuid).second) return false;
    seen.order.push_back(uuid);
    // With 2 remembered, a third UUID evicts the first.
    if (seen.order.size() > m_remembered) {
        seen.uuids.erase(seen.order.front());
        seen.order.pop_front();
    }
    return true;
}

}  // namespace wrenly

// What the agent takes from each machine through the broker: a backlog's burst and then a steady
// rate, each machine on its own; and each message once, however often the broker delivers it.

#include <gtest/gtest.h>

#include "agent/post_flood_limit.hpp"
#include "agent/redelivery_filter.hpp"

namespace wrenly {
namespace {

using std::chrono::milliseconds;

int taken(PostFloodLimit& limit, const std::string& machine, int posts, PostFloodLimit::Clock::time_point at) {
    int count = 0;
    for (int post = 0; post < posts; ++post) count += limit.take(machine, at) ? 1 : 0;
    return count;
}

TEST(PostFloodLimitTest, LetsABurstThroughThenHoldsEachMachineToTheRate) {
    PostFloodLimit limit(200, 20);
    const auto start = PostFloodLimit::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_EQ(taken(limit, "a", 250, start), 200) << "a backlog up to the burst";
    EXPECT_EQ(taken(limit, "b", 50, start), 50) << "another machine has its own bucket";
    EXPECT_EQ(taken(limit, "a", 100, start + milliseconds(500)), 10) << "half a second: ten more";
    EXPECT_EQ(taken(limit, "a", 300, start + std::chrono::seconds(60)), 200) << "full again, never above the burst";
}

TEST(RedeliveryFilterTest, DropsACopyAndForgetsTheOldestBeyondItsBound) {
    RedeliveryFilter filter(2);
    struct Case {
        const char* machine;
        const char* uuid;
        bool first;
    };
    const Case cases[] = {
        {"a", "1", true}, {"a", "1", false}, {"b", "1", true},  // the same UUID from another machine is its own
        {"a", "2", true}, {"a", "3", true},  {"a", "2", false}, {"a", "1", true},  // 1 was forgotten
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.machine) + " " + each.uuid);
        EXPECT_EQ(filter.firstTime(each.machine, each.uuid), each.first);
    }
}

}  // namespace
}  // namespace wrenly

// The topics of posts and replies, and the names that may stand for a machine.

#include "broker/broker_topics.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace wrenly {
namespace {

// Checks which names pass for a machine, then how topics are built from a prefix and such a name,
// and how a received topic is matched against the same pattern. A topic that does not fit level
// for level must be turned down.
TEST(BrokerTopicsTest, MachineNames) {
    for (const std::string& name : std::initializer_list<std::string>{"a", "build1", "ci-runner_2.example", "Z" + std::string(63, 'x')}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isMachineName(name));
    }
    // The last name has 65 characters, one more than the longest accepted above. A slash, + or #
    // would change the structure of a topic.
    for (const std::string& name : std::initializer_list<std::string>{"", "-a", ".a", "_a", "a/b", "a+", "a#", "a b", "é", "Z" + std::string(64, 'x')}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isMachineName(name));
    }
}

TEST(BrokerTopicsTest, PostTopics) {
    EXPECT_EQ(postTopic("wrenly", "build1"), "wrenly/post/build1/notification");
    EXPECT_EQ(postSubscription("site/wrenly"), "site/wrenly/post/+/notification");
    EXPECT_EQ(machineOfPostTopic("wrenly", "wrenly/post/build1/notification"), "build1");
    // The topic with -x has the right shape but no valid machine name in it.
    for (const char* topic : {"wrenly/post/build1/notification/x", "wrenly/post/a/b/notification",
                              "wrenly/post//notification", "other/post/build1/notification",
                              "wrenly/post/-x/notification", "wrenly/reply/build1/notification"}) {
        SCOPED_TRACE(topic);
        EXPECT_FALSE(machineOfPostTopic("wrenly", topic));
    }
}

TEST(BrokerTopicsTest, ReplyTopics) {
    EXPECT_EQ(replyTopic("wrenly", "build1", "k"), "wrenly/reply/build1/k");
    EXPECT_TRUE(isReplyTopicOf("wrenly", "build1", "wrenly/reply/build1/0b8e-4c"));
    // After the machine exactly one level must follow, neither empty nor a wildcard.
    for (const char* topic : {"wrenly/reply/build2/k", "wrenly/reply/build1/", "wrenly/reply/build1/k/x",
                              "wrenly/reply/build1/+", "wrenly/reply/build1/#", "wrenly/post/build1/k",
                              "wrenly/reply/build1"}) {
        SCOPED_TRACE(topic);
        EXPECT_FALSE(isReplyTopicOf("wrenly", "build1", topic));
    }
}

}  // namespace
}  // namespace wrenly

// The sender identity override: -sender makes removal and delivery act as that application;
// listing never does.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Delivers, removes and lists under several senders in one sandboxed centre and checks which
// notifications each run touched. stored() reduces the centre's JSON to pairs of sender and
// message that tests compare whole, so order counts as well. ownSender() learns the tool's
// identity from a probe that it delivers and removes again, which spares the tests a fixed name.
// What the tool prints is judged by its number of lines: one for each notification removed or
// replaced, and one more than the rows for a listing.
class SenderTest : public ::testing::Test {
protected:
    // The senders and messages in the centre, oldest first.
    std::vector<std::pair<std::string, std::string>> stored() {
        std::vector<std::pair<std::string, std::string>> notifications;
        for (const auto& notification : sandbox.listCentre()) {
            notifications.emplace_back(notification["sender"], notification["message"]);
        }
        return notifications;
    }

    // The tool's own identity, as the centre records it for a delivery without -sender.
    std::string ownSender() {
        // The group of its own lets the removal below take the probe away and leave other groups
        // alone.
        sandbox.notifierSucceeding({"-message", "probe", "-group", "probe"});
        // The listing runs from oldest to newest, so the probe just delivered is the last entry.
        std::string sender = sandbox.listCentre().back()["sender"];
        sandbox.notifierSucceeding({"-remove", "probe"});
        return sender;
    }

    static size_t lines(const std::string& text) { return static_cast<size_t>(std::ranges::count(text, '\n')); }

    Sandbox sandbox;
};

TEST_F(SenderTest, DeliveryIsRecordedUnderTheSenderValue) {
    const std::string own = ownSender();
    EXPECT_FALSE(own.empty());
    struct Case {
        const char* name;
        std::string given;
        std::string recorded;
    };
    // An empty -sender is recorded as an empty sender, which is not the same as leaving the option
    // out. In the last row the argument is \\x and the centre records \x.
    const std::vector<Case> cases = {
        {"an identifier", "com.example.App", "com.example.App"},
        {"an empty value still installs the override", "", ""},
        {"a leading backslash is removed", "\\com.example.escaped", "com.example.escaped"},
        {"only one backslash is removed", "\\\\x", "\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.notifierSucceeding({"-message", c.name, "-sender", c.given});
        nlohmann::ordered_json notifications = sandbox.listCentre();
        ASSERT_FALSE(notifications.empty());
        // The rows pile up in the centre, so each one looks at the newest entry only.
        EXPECT_EQ(notifications.back()["sender"], c.recorded);
    }
    // Run after all the overrides, this shows that a -sender lasts for its own run and leaves
    // nothing behind.
    sandbox.notifierSucceeding({"-message", "mine"});
    EXPECT_EQ(sandbox.listCentre().back()["sender"], own) << "without -sender the tool's own identity";
}

TEST_F(SenderTest, GroupsArePartitionedBySender) {
    const std::string own = ownSender();
    sandbox.notifierSucceeding({"-message", "own G", "-group", "G"});
    RunResult other = sandbox.notifierSucceeding({"-message", "other G", "-group", "G", "-sender", "com.example.Other"});
    EXPECT_EQ(other.standardOutput, "") << "another sender's group G is not replaced";
    // The empty sender is an identity like any other: its group G replaces neither the tool's nor
    // the other application's.
    RunResult empty = sandbox.notifierSucceeding({"-message", "empty G", "-group", "G", "-sender", ""});
    EXPECT_EQ(empty.standardOutput, "");

    RunResult again = sandbox.notifierSucceeding({"-message", "other G again", "-group", "G", "-sender", "com.example.Other"});
    EXPECT_EQ(lines(again.standardOutput), 1u) << "replaces only its own";
    using Stored = std::vector<std::pair<std::string, std::string>>;
    // A replacement goes to the end and does not take the old place: "other G" stood before "empty
    // G", but "other G again" comes after it.
    EXPECT_EQ(stored(), (Stored{{own, "own G"}, {"", "empty G"}, {"com.example.Other", "other G again"}}));

    // Removal acts as the sender, for a group and for ALL.
    RunResult removed = sandbox.notifierSucceeding({"-remove", "G", "-sender", "com.example.Other"});
    EXPECT_EQ(lines(removed.standardOutput), 1u);
    EXPECT_EQ(stored(), (Stored{{own, "own G"}, {"", "empty G"}}));
    // ALL means all groups of the acting sender, not all senders, so the tool's own notification
    // survives.
    RunResult removedAll = sandbox.notifierSucceeding({"-remove", "ALL", "-sender", ""});
    EXPECT_EQ(lines(removedAll.standardOutput), 1u);
    EXPECT_EQ(stored(), (Stored{{own, "own G"}}));
    // A sender that owns nothing is no error: the run succeeds and prints nothing.
    RunResult nothing = sandbox.notifierSucceeding({"-remove", "ALL", "-sender", "com.example.Nobody"});
    EXPECT_EQ(nothing.standardOutput, "");
    EXPECT_EQ(stored(), (Stored{{own, "own G"}}));
}

TEST_F(SenderTest, ListingIgnoresSender) {
    sandbox.notifierSucceeding({"-message", "own", "-group", "G"});
    sandbox.notifierSucceeding({"-message", "other", "-group", "G", "-sender", "com.example.Other"});
    for (const char* group : {"G", "ALL"}) {
        SCOPED_TRACE(group);
        RunResult listed = sandbox.notifierSucceeding({"-list", group, "-sender", "com.example.Other"});
        // Two lines are the header and one row. The tabs in the checks below tie each match to a
        // whole cell.
        EXPECT_EQ(lines(listed.standardOutput), 2u) << listed.standardOutput;
        EXPECT_NE(listed.standardOutput.find("\town\t"), std::string::npos) << listed.standardOutput;
        EXPECT_EQ(listed.standardOutput.find("\tother\t"), std::string::npos) << listed.standardOutput;
    }
    RunResult own = sandbox.notifierSucceeding({"-list", "ALL"});
    EXPECT_EQ(lines(own.standardOutput), 2u) << "the tool lists only its own notifications";
}

TEST_F(SenderTest, SenderAloneIsNothingToDo) {
    // -sender only says who acts. Without a message, a removal or a listing the run prints the
    // tool's own text, fails with 1 and stores nothing.
    RunResult result = sandbox.notifier({"-sender", "com.example.App"});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.standardOutput.starts_with("wrenly-notifier (")) << result.standardOutput;
    EXPECT_EQ(sandbox.listCentre().size(), 0u);
}

TEST_F(SenderTest, RemovalAndDeliveryInOneRunBothActAsTheSender) {
    sandbox.notifierSucceeding({"-message", "own", "-group", "G"});
    sandbox.notifierSucceeding({"-message", "theirs", "-group", "G", "-sender", "com.example.Other"});
    RunResult result = sandbox.notifierSucceeding({"-remove", "G", "-message", "new", "-group", "G", "-sender", "com.example.Other"});
    // The removal takes "theirs", so the delivery finds nothing left to replace and one line is
    // printed. Had the removal acted as the tool itself, it would have taken "own", and the
    // delivery would then have replaced "theirs", giving two lines.
    EXPECT_EQ(lines(result.standardOutput), 1u) << result.standardOutput;
    nlohmann::ordered_json notifications = sandbox.listCentre();
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_EQ(notifications[0]["message"], "own");
    EXPECT_EQ(notifications[1]["message"], "new");
    EXPECT_EQ(notifications[1]["sender"], "com.example.Other");
}

}  // namespace
}  // namespace wrenly::test

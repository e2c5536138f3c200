// Listing and removal by group: their exact output and what they select.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/sqlite_file.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Checks the listing and removal output byte for byte by building the expected text from the
// centre's own JSON. Each test delivers notifications, reads them back through the sandbox, turns
// them into rows or notices with the fixture's helpers, and compares the result with what the tool
// prints. The JSON has to be read after the deliveries and before a removal, because the dates in
// the text come from it and a removed notification can no longer be looked up.
constexpr const char* kHeader = "GroupID\tTitle\tSubtitle\tMessage\tDelivered At\n";
constexpr const char* kNotice = "* Removing previously sent notification, which was sent on: ";

class GroupOperationsTest : public ::testing::Test {
protected:
    // An ASSERT needs a function that returns void, and a failed one leaves only this helper: the
    // calling test goes on.
    void deliver(const std::vector<std::string>& arguments) {
        RunResult result = sandbox.notifier(arguments);
        ASSERT_TRUE(result.exited && result.status == 0) << describe(result);
    }

    // The listing row that the centre's notification gets.
    static std::string row(const nlohmann::ordered_json& notification) {
        auto text = [](const nlohmann::ordered_json& value) {
            return value.is_null() ? std::string("(null)") : value.get<std::string>();
        };
        const nlohmann::ordered_json& userInfo = notification["userInfo"];
        // A missing group is an absent key, while a missing subtitle is a null value, so the key
        // is tested before it is read. Both print as (null); an empty string prints as nothing
        // between its tabs.
        return (userInfo.contains("groupID") ? userInfo["groupID"].get<std::string>() : "(null)") + "\t" +
               text(notification["title"]) + "\t" + text(notification["subtitle"]) + "\t" +
               text(notification["message"]) + "\t" + deliveryDateText(notification["deliveredAt"]) + "\n";
    }

    static std::string notice(const nlohmann::ordered_json& notification) {
        return kNotice + deliveryDateText(notification["deliveredAt"]) + "\n";
    }

    std::vector<std::string> storedMessages() {
        std::vector<std::string> messages;
        for (const auto& notification : sandbox.listCentre()) messages.push_back(notification["message"]);
        return messages;
    }

    // Five notifications whose group IDs differ only in case, spaces and length, and one without.
    void deliverLookalikes() {
        // The order is part of the contract: ListingSelectsExactlyTheGroup refers to these by
        // position, from 0 for "exact" to 5 for "lowercase all".
        deliver({"-message", "exact", "-group", "Group"});
        deliver({"-message", "lower", "-group", "group"});
        deliver({"-message", "spaced", "-group", " Group "});
        deliver({"-message", "longer", "-group", "Group2"});
        deliver({"-message", "none"});
        deliver({"-message", "lowercase all", "-group", "all"});
    }

    Sandbox sandbox;
};

TEST_F(GroupOperationsTest, ListingWritesNothingWhenNothingMatches) {
    for (const char* group : {"ALL", "G"}) {
        SCOPED_TRACE(group);
        RunResult result = sandbox.notifier({"-list", group});
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.standardOutput, "") << "not even the header";
    }
    // The centre is no longer empty here, yet a group without a match still prints nothing.
    deliver({"-message", "m", "-group", "H"});
    RunResult result = sandbox.notifier({"-list", "G"});
    EXPECT_EQ(result.status, 0) << describe(result);
    EXPECT_EQ(result.standardOutput, "");
}

TEST_F(GroupOperationsTest, ListingAllShowsEveryNotificationInDeliveryOrder) {
    deliver({"-message", "with everything", "-group", "G", "-title", "T", "-subtitle", "S"});
    deliver({"-message", "no group, no subtitle"});
    deliver({"-message", "tab\tinside", "-title", "tab\ttitle", "-group", "tab\tgroup"});
    deliver({"-message", "two\nlines", "-subtitle", "sub\ntitle", "-group", "H"});

    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 4u);
    std::string expected = kHeader;
    for (const auto& notification : stored) expected += row(notification);

    RunResult result = sandbox.notifier({"-list", "ALL"});
    EXPECT_EQ(result.status, 0) << describe(result);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.standardOutput, expected);
    // Written out by hand, since the expected text above comes from row() and would share a
    // mistake made there. Tabs inside values are printed as they are.
    EXPECT_NE(result.standardOutput.find("\n(null)\tWrenly\t(null)\tno group, no subtitle\t"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("\ntab\tgroup\ttab\ttitle\t(null)\ttab\tinside\t"), std::string::npos);

    // The delivery date text, in UTC.
    const std::string date = deliveryDateText(stored[0]["deliveredAt"]);
    // The zone takes 6 of the 25 characters, which leaves 19 for date and time.
    ASSERT_EQ(date.size(), 25u) << date;
    EXPECT_TRUE(date.ends_with(" +0000")) << date;
}

TEST_F(GroupOperationsTest, ListingSelectsExactlyTheGroup) {
    deliverLookalikes();
    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 6u);
    struct Case {
        std::string group;
        std::vector<size_t> rows;  // indexes into the centre's notifications
    };
    // Matching is on the whole text, case and spaces included: "Group" selects row 0 but not "
    // Group " or "Group2", and the prefix "Gro" selects nothing. Only the capital ALL takes
    // everything, row 4 without a group too; "all" is an ordinary name.
    const std::vector<Case> cases = {
        {"Group", {0}},  {"group", {1}}, {" Group ", {2}},
        {"Group2", {3}}, {"all", {5}},   {"Gro", {}},
        {"GROUP", {}},   {"Group ", {}}, {"ALL", {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("group '" + c.group + "'");
        std::string expected;
        if (!c.rows.empty()) expected = kHeader;
        for (size_t index : c.rows) expected += row(stored[index]);
        RunResult result = sandbox.notifier({"-list", c.group});
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.standardOutput, expected);
    }
}

TEST_F(GroupOperationsTest, RemovalSelectsExactlyTheGroupWithANoticeForEach) {
    struct Case {
        std::string group;
        std::vector<std::string> removed;
    };
    const std::vector<Case> cases = {
        {"Group", {"exact"}},
        {"GROUP", {}},
        {"Group ", {}},
        {"all", {"lowercase all"}},
        {"ALL", {"exact", "lower", "spaced", "longer", "none", "lowercase all"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("group '" + c.group + "'");
        // The case before may have left notifications behind, so each one starts from an empty
        // centre and a new set of six.
        ASSERT_EQ(sandbox.notifier({"-remove", "ALL"}).status, 0);
        deliverLookalikes();
        nlohmann::ordered_json before = sandbox.listCentre();
        std::string expected;
        std::vector<std::string> kept;
        for (const auto& notification : before) {
            // The messages all differ, so they serve as keys. Walking the centre's order keeps
            // both the expected notices and the kept messages in delivery order.
            bool removed = std::ranges::find(c.removed, notification["message"].get<std::string>()) != c.removed.end();
            if (removed) {
                expected += notice(notification);
            } else {
                kept.push_back(notification["message"]);
            }
        }
        RunResult result = sandbox.notifier({"-remove", c.group});
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.standardOutput, expected);
        EXPECT_EQ(storedMessages(), kept);
        EXPECT_EQ(sandbox.notifier({"-list", c.group}).standardOutput, "") << "nothing of the group is left";
    }
}

// Removal streams its rows from one statement: the notices still come in delivery order.
TEST_F(GroupOperationsTest, RemovalNoticesComeInDeliveryOrder) {
    for (int index = 0; index < 30; ++index) deliver({"-message", "m", "-group", index % 2 == 0 ? "even" : "odd"});
    // Delivery dates a day apart, so that each notice tells which notification it is for.
    executeSql(sandbox.storePath(), "UPDATE notifications SET delivered_at = 1797440964000000 + id * 86400000000");
    // Read after the UPDATE, so that the expected notices carry the changed dates.
    nlohmann::ordered_json stored = sandbox.listCentre();
    // The std::string copy makes the comparison with "ALL" one of text, not of pointers. "odd"
    // removes 15 of the 30, which leaves the 15 of "even" for ALL.
    for (const std::string group : {"odd", "ALL"}) {
        SCOPED_TRACE(group);
        std::string expected;
        for (const auto& notification : stored) {
            if (group == "ALL" || notification["userInfo"]["groupID"] == group) expected += notice(notification);
        }
        RunResult result = sandbox.notifier({"-remove", group});
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.standardOutput, expected);
        // Without this second reading, the ALL round would also expect notices for the 15 already
        // removed.
        stored = sandbox.listCentre();
    }
    EXPECT_TRUE(stored.empty());
}

}  // namespace
}  // namespace wrenly::test

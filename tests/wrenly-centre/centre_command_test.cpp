// wrenly-centre, the centre's own command: its JSON listing, its usage and its wrong calls.

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/test_support.hpp"

namespace wrenly::test {
namespace {

class CentreCommandTest : public ::testing::Test {
protected:
    Sandbox sandbox;
};

TEST_F(CentreCommandTest, ListOfAnEmptyCentreIsAnEmptyArray) {
    RunResult result = sandbox.centre({"list"});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(nlohmann::json::parse(result.standardOutput), nlohmann::json::array());
}

TEST_F(CentreCommandTest, ListShowsEveryNotificationOfEverySenderOldestFirst) {
    ASSERT_EQ(sandbox.notifier({"-message", "plain"}).status, 0);
    ASSERT_EQ(sandbox
                  .notifier({"-message", "full \"quoted\"\ttab", "-title", "T", "-subtitle", "S", "-sound", "default",
                             "-group", "G", "-activate", "org.example.App", "-sender", "com.example.Other"})
                  .status,
              0);
    RunResult result = sandbox.centre({"list"});
    ASSERT_EQ(result.status, 0) << describe(result);
    nlohmann::ordered_json notifications = nlohmann::ordered_json::parse(result.standardOutput);
    ASSERT_EQ(notifications.size(), 2u);

    const std::vector<std::string> keys = {"id",      "sender", "title",    "subtitle",
                                           "message", "sound",  "userInfo", "deliveredAt"};
    const std::regex instant(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");
    for (const auto& notification : notifications) {
        SCOPED_TRACE(notification.dump());
        std::vector<std::string> order;
        for (const auto& [key, value] : notification.items()) order.push_back(key);
        EXPECT_EQ(order, keys);
        EXPECT_TRUE(notification["id"].is_number_integer());
        EXPECT_TRUE(notification["sender"].is_string());
        EXPECT_TRUE(notification["userInfo"].is_object());
        EXPECT_TRUE(std::regex_match(notification["deliveredAt"].get<std::string>(), instant));
    }
    const auto& plain = notifications[0];
    EXPECT_EQ(plain["title"], "Wrenly");
    EXPECT_TRUE(plain["subtitle"].is_null());
    EXPECT_EQ(plain["message"], "plain");
    EXPECT_TRUE(plain["sound"].is_null());
    EXPECT_EQ(plain["userInfo"], nlohmann::ordered_json::object());

    const auto& full = notifications[1];
    EXPECT_GT(full["id"].get<std::int64_t>(), plain["id"].get<std::int64_t>());
    EXPECT_LE(plain["deliveredAt"].get<std::string>(), full["deliveredAt"].get<std::string>());
    EXPECT_EQ(full["sender"], "com.example.Other");
    EXPECT_EQ(full["title"], "T");
    EXPECT_EQ(full["subtitle"], "S");
    EXPECT_EQ(full["message"], "full \"quoted\"\ttab");
    EXPECT_EQ(full["sound"], "message-new-instant");
    EXPECT_EQ(nlohmann::json(full["userInfo"]), (nlohmann::json{{"bundleID", "org.example.App"}, {"groupID", "G"}}));
}

// The listing is written one notification at a time; it reads exactly as a JSON document
// printed whole with an indent of two, whatever its texts hold.
TEST_F(CentreCommandTest, ListIsLaidOutAsOneIndentedDocument) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-message", "plain"},
             {"-message", "quote \" backslash \\ slash / tab \t line\nreturn \r bell \x07 delete \x7f", "-title",
              "caf\xc3\xa9 \xf0\x9f\x94\x94", "-group", "G", "-execute", "echo \"$HOME\"", "-open",
              "https://example.org/?q=a b", "-activate", "org.example.App", "-subtitle", "", "-sound", "default"},
             {"-message", "third"},
         }) {
        ASSERT_EQ(sandbox.notifier(arguments).status, 0);
    }
    RunResult result = sandbox.centre({"list"});
    ASSERT_EQ(result.status, 0) << describe(result);
    nlohmann::ordered_json notifications = nlohmann::ordered_json::parse(result.standardOutput);
    ASSERT_EQ(notifications.size(), 3u);
    EXPECT_EQ(result.standardOutput, notifications.dump(2) + "\n");
    EXPECT_EQ(notifications[1]["message"],
              "quote \" backslash \\ slash / tab \t line\nreturn \r bell \x07 delete \x7f");
}

TEST_F(CentreCommandTest, HelpPrintsUsage) {
    RunResult result = sandbox.centre({"--help"});
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_NE(result.standardOutput.find("Usage"), std::string::npos) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("list"), std::string::npos) << result.standardOutput;
}

TEST_F(CentreCommandTest, WrongCallGivesAReasonThenUsage) {
    const std::string usage = sandbox.centre({"--help"}).standardOutput;
    ASSERT_FALSE(usage.empty());
    const std::vector<std::vector<std::string>> calls = {{}, {"bogus"}, {"list", "extra"}, {"LIST"}, {"-list"}};
    for (const std::vector<std::string>& call : calls) {
        SCOPED_TRACE(call.empty() ? std::string("no command") : call[0]);
        RunResult result = sandbox.centre(call);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standardOutput, "");
        const std::string& error = result.standardError;
        ASSERT_TRUE(error.ends_with(usage)) << error;
        std::string reason = error.substr(0, error.size() - usage.size());
        // One line of reason, perhaps set off from the usage by an empty line.
        if (reason.ends_with("\n\n")) reason.pop_back();
        ASSERT_TRUE(reason.ends_with('\n')) << error;
        reason.pop_back();
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.storePath())) << "a wrong call opens no store";
}

}  // namespace
}  // namespace wrenly::test

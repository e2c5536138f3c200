// Stores written by earlier versions: a store that 0.1.0 wrote and one of store version 6
// (checked in as fixtures, each made with its build) are brought to the current version by the
// current programs, their notifications intact to the byte. Each fixture has beside it what
// `wrenly-centre list` of its build printed for it (*.list.json).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/sqlite_file.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

constexpr const char* kStoreMark = "1465011788";  // application_id "WRNL"
constexpr const char* kCurrentVersion = "7";

// What 0.1.0 was given, in order (the fixture's notifications 1 to 5):
//   -message "Build finished" -title CI -subtitle "main branch" -sound default -group build
//       -activate org.example.Editor -open "https://example.org/report?id=42&x=a b" -execute "echo clicked"
//   -message "Battery low" -group battery
//   -message Plain
//   -message Café -group $'caf\xe9' -execute $'ls caf\xe9.txt'
//   -message "Other sender" -sender org.example.Other -group other
// What the build of store version 6 was given for centre-v6.db (WRENLY_PRESENTER=none), in order:
//   -message "Build finished" -title CI -subtitle "main branch" -sound default -group build
//       -activate org.example.Editor -open "https://example.org/report?id=42&x=a b" -execute "echo clicked"
//       -timeout 30 -urgency critical -icon dialog-information -actions "Retry,Show log"
//   -message $'Caf\xe9 \xff' -title $'T\xe9' -subtitle $'S\xfe' -sound $'s\xfd' -group $'caf\xe9'
//       -activate $'org.example.\xe9' -open $'https://example.org/caf\xe9 x' -execute $'ls caf\xe9.txt'
//   -message "Empty values" -group "" -activate "" -open "" -execute "" -title "" -subtitle ""
//   -message Plain
//   -message $'Escapes "q" \\ \t\n' -group $'g "1"\n' -execute $'printf "%s\\n" \'x\''
//   -message "Other sender" -sender org.example.Other -group other -execute true
//   -message "Battery low" -group battery
// then its WAL checkpointed into the file.
constexpr const char* kStoreOf010 = "centre-0.1.0.db";
constexpr const char* kStoreOfVersion6 = "centre-v6.db";

class StoreMigrationTest : public ::testing::Test {
protected:
    void SetUp() override { placeFixture(); }

    // A fresh copy of the fixture in the centre, as its build left it.
    void placeFixture(const std::string& name = kStoreOf010) {
        std::filesystem::remove_all(sandbox.centreDirectory());
        std::filesystem::create_directories(sandbox.centreDirectory());
        std::filesystem::permissions(sandbox.centreDirectory(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        std::filesystem::copy_file(fixturePath(name), sandbox.storePath());
        chmod(sandbox.storePath().c_str(), 0600);
        bool of010 = name == kStoreOf010;
        ASSERT_EQ(querySql(sandbox.storePath(), "PRAGMA user_version"), of010 ? "1" : "6");
        ASSERT_EQ(querySql(sandbox.storePath(), "PRAGMA application_id"), of010 ? "0" : kStoreMark);
    }

    std::string notificationColumns() {
        return querySql(sandbox.storePath(), "SELECT group_concat(name) FROM pragma_table_info('notifications')")
            .value_or("");
    }

    Sandbox sandbox;
};

TEST_F(StoreMigrationTest, EveryProgramMigratesAndListsTheStoreOf010) {
    const std::vector<std::vector<std::string>> firstRuns = {{"-list", "ALL"}, {"-list", "battery"}};
    for (const std::vector<std::string>& arguments : firstRuns) {
        SCOPED_TRACE(arguments[1]);
        placeFixture();
        RunResult result = sandbox.notifier(arguments);
        ASSERT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.standardError, "");
        EXPECT_NE(result.standardOutput.find("battery\tWrenly\t(null)\tBattery low\t"), std::string::npos)
            << result.standardOutput;
        EXPECT_EQ(querySql(sandbox.storePath(), "PRAGMA user_version"), kCurrentVersion);
        EXPECT_EQ(querySql(sandbox.storePath(), "PRAGMA application_id"), kStoreMark);
        // Version 3: which server instance shows a notification, unknown for every row before.
        EXPECT_EQ(querySql(sandbox.storePath(), "SELECT count(*) FROM notifications WHERE server_instance IS NULL"),
                  "5");
        // Version 4: how the desktop shows it, none of it given before.
        EXPECT_EQ(querySql(sandbox.storePath(),
                           "SELECT count(*) FROM notifications WHERE display_seconds IS NULL AND urgency IS NULL AND "
                           "icon IS NULL AND actions IS NULL"),
                  "5");
        // Version 5: the store's own identity, 16 random bytes in hexadecimal.
        EXPECT_EQ(querySql(sandbox.storePath(), "SELECT length(identity) FROM store_identity"), "32");
        // Version 6: every row delivered, and no copy left to take off the screen.
        EXPECT_EQ(querySql(sandbox.storePath(), "SELECT count(*) FROM notifications WHERE pending_since IS NULL"), "5");
        EXPECT_EQ(querySql(sandbox.storePath(), "SELECT count(*) FROM copies_leaving"), "0");
        // Version 7: the user-info's keys in columns of their own, and no JSON column left.
        EXPECT_EQ(notificationColumns().find("user_info"), std::string::npos) << notificationColumns();
        EXPECT_EQ(querySql(sandbox.storePath(),
                           "SELECT hex(group_id) || ' ' || hex(command) FROM notifications WHERE id = 4"),
                  "636166E9 6C7320636166EFBFBD2E747874")
            << "the group's bytes restored, the command's as 0.1.0 left them";
    }

    placeFixture();
    nlohmann::ordered_json notifications = sandbox.listCentre();
    EXPECT_EQ(querySql(sandbox.storePath(), "PRAGMA application_id"), kStoreMark);
    ASSERT_EQ(notifications.size(), 5u) << notifications.dump(2);
    const auto& full = notifications[0];
    EXPECT_EQ(full["id"], 1);
    EXPECT_EQ(full["sender"], "org.wrenly.notifier");
    EXPECT_EQ(full["title"], "CI");
    EXPECT_EQ(full["subtitle"], "main branch");
    EXPECT_EQ(full["message"], "Build finished");
    EXPECT_EQ(full["sound"], "message-new-instant");
    EXPECT_EQ(nlohmann::json(full["userInfo"]), (nlohmann::json{{"bundleID", "org.example.Editor"},
                                                                {"command", "echo clicked"},
                                                                {"groupID", "build"},
                                                                {"open", "https://example.org/report?id=42&x=a%20b"}}));
    EXPECT_EQ(notifications[2]["userInfo"], nlohmann::ordered_json::object());
    EXPECT_EQ(notifications[4]["sender"], "org.example.Other");

    // 0.1.0 kept the group's exact bytes in its index column only: the migration puts them back
    // into the user-info. The command's lost byte cannot come back.
    const auto& cafe = notifications[3];
    EXPECT_EQ(cafe["userInfo"]["groupID"], nlohmann::ordered_json::array({99, 97, 102, 233}));
    EXPECT_EQ(cafe["userInfo"]["command"], "ls caf\uFFFD.txt");
    RunResult listed = sandbox.notifier({"-list", "caf\xe9"});
    ASSERT_EQ(listed.status, 0) << describe(listed);
    EXPECT_NE(listed.standardOutput.find("\ncaf\xe9\tWrenly\t(null)\tCaf\xc3\xa9\t"), std::string::npos)
        << listed.standardOutput;
}

// The same bytes before the migration to the columns and after it, for every fixture; and again
// once the store is of the current version.
TEST_F(StoreMigrationTest, ListingPrintsTheSameBytesAsTheBuildThatWroteTheStore) {
    for (const char* name : {kStoreOf010, kStoreOfVersion6}) {
        SCOPED_TRACE(name);
        placeFixture(name);
        const std::string expected = readFile(fixturePath(std::filesystem::path(name).replace_extension(".list.json").string()));
        ASSERT_FALSE(expected.empty());
        for (const char* round : {"migrating", "migrated"}) {
            SCOPED_TRACE(round);
            RunResult listed = sandbox.centre({"list"});
            ASSERT_EQ(listed.status, 0) << describe(listed);
            EXPECT_EQ(listed.standardError, "");
            EXPECT_TRUE(listed.standardOutput == expected) << listed.standardOutput;
        }
        EXPECT_EQ(querySql(sandbox.storePath(), "PRAGMA user_version"), kCurrentVersion);
        EXPECT_EQ(notificationColumns().find("user_info"), std::string::npos) << notificationColumns();
    }
}

// A fresh store is made by the same migrations, and so has the same columns.
TEST_F(StoreMigrationTest, AFreshStoreHasTheColumnsOfAMigratedOne) {
    RunResult migrated = sandbox.notifier({"-list", "ALL"});
    ASSERT_EQ(migrated.status, 0) << describe(migrated);
    const std::string columns = notificationColumns();
    std::filesystem::remove_all(sandbox.centreDirectory());
    RunResult made = sandbox.notifier({"-message", "m", "-group", "g"});
    ASSERT_EQ(made.status, 0) << describe(made);
    EXPECT_EQ(notificationColumns(), columns);
    EXPECT_EQ(columns.find("user_info"), std::string::npos) << columns;
    EXPECT_NE(columns.find("desktop_entry_id"), std::string::npos) << columns;
}

// A row of version 6 whose user-info cannot be read was skipped by every reader; the migration
// keeps its group (of the group column), and it is listed and removed like any other.
TEST_F(StoreMigrationTest, ARowWhoseUserInfoCannotBeReadKeepsItsGroup) {
    placeFixture(kStoreOfVersion6);
    executeSql(sandbox.storePath(),
               "UPDATE notifications SET user_info = '{\"groupID\": \"battery' WHERE group_id = 'battery'");
    RunResult listed = sandbox.notifier({"-list", "battery"});
    ASSERT_EQ(listed.status, 0) << describe(listed);
    EXPECT_EQ(listed.standardError, "");
    EXPECT_NE(listed.standardOutput.find("\nbattery\t"), std::string::npos) << listed.standardOutput;
    EXPECT_NE(listed.standardOutput.find("\tBattery low\t"), std::string::npos) << listed.standardOutput;
    EXPECT_EQ(querySql(sandbox.storePath(), "SELECT count(*) FROM notifications WHERE group_id = 'battery' AND "
                                            "desktop_entry_id IS NULL AND command IS NULL AND open_url IS NULL"),
              "1");
    RunResult removed = sandbox.notifier({"-remove", "battery"});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    EXPECT_EQ(querySql(sandbox.storePath(), "SELECT count(*) FROM notifications WHERE group_id = 'battery'"), "0");
}

TEST_F(StoreMigrationTest, MigratedNotificationsAreClickedReplacedAndRemoved) {
    // The sandbox has neither the application nor a handler of https: the click fails, after
    // it has read back and carried out every action.
    RunResult clicked = sandbox.centre({"click", "1"});
    ASSERT_TRUE(clicked.exited) << describe(clicked);
    EXPECT_EQ(clicked.status, 1) << describe(clicked);
    EXPECT_NE(clicked.standardError.find("bundle ID: org.example.Editor\n"), std::string::npos)
        << clicked.standardError;
    EXPECT_NE(clicked.standardError.find("     open: https://example.org/report?id=42&x=a%20b\n"), std::string::npos)
        << clicked.standardError;
    EXPECT_NE(clicked.standardError.find("  command: echo clicked"), std::string::npos) << clicked.standardError;
    EXPECT_NE(clicked.standardError.find("command output:\nclicked"), std::string::npos) << clicked.standardError;

    RunResult replaced = sandbox.notifier({"-message", "Battery empty", "-group", "battery"});
    ASSERT_EQ(replaced.status, 0) << describe(replaced);
    EXPECT_EQ(replaced.standardOutput.find("* Removing previously sent notification"), 0u) << replaced.standardOutput;

    RunResult removed = sandbox.notifier({"-remove", "ALL"});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    nlohmann::ordered_json left = sandbox.listCentre();
    ASSERT_EQ(left.size(), 1u) << left.dump(2);
    EXPECT_EQ(left[0]["sender"], "org.example.Other") << "another sender's notification stays";
    EXPECT_EQ(querySql(sandbox.storePath(), "SELECT max(id) FROM notifications"), "5");
    EXPECT_EQ(querySql(sandbox.storePath(), "SELECT seq FROM sqlite_sequence"), "6") << "ids are never used twice";
}

}  // namespace
}  // namespace wrenly::test

// The embedded centre's store: where it lives, its permissions, many runs at once, and stores
// that the tool must not touch.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <set>

#include "tests/support/sqlite_file.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Drives the notifier and centre programs as separate processes against a sandboxed store, then
// judges them by exit status, output and the files left on disk. State passes from one run to the
// next through those files, so tests that loop over cases clear or rebuild the store first. The
// tests of concurrent runs start a whole batch before waiting for the first process, because
// finishing them one by one would leave nothing to compete. The tests of unusable stores take the
// file's bytes once it is prepared and compare them again after later runs.
constexpr const char* kNotice = "* Removing previously sent notification, which was sent on: ";

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa". An empty needle matches at every position and gives text.size() + 1.
size_t countOf(const std::string& text, std::string_view needle) {
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
    return found;
}

class CentreStoreTest : public ::testing::Test {
protected:
    Sandbox sandbox;
};

TEST_F(CentreStoreTest, DirectoryIsPrivateAndCreatedWithItsParents) {
    // Two levels above the centre are missing as well, so the run has to make the whole chain.
    const std::filesystem::path centre = sandbox.directory() / "deep/er/centre";
    sandbox.environment().set("WRENLY_CENTRE_DIR", centre);
    RunResult result = sandbox.notifier({"-message", "m"});
    ASSERT_EQ(result.status, 0) << describe(result);
    EXPECT_EQ(permissionsOf(centre), 0700u);
    EXPECT_EQ(permissionsOf(centre / "centre.db"), 0600u);
    EXPECT_EQ(sandbox.listCentre().size(), 1u);
}

TEST_F(CentreStoreTest, DirectoryFallsBackToXdgStateHomeThenHome) {
    const std::filesystem::path stateHome = sandbox.directory() / "state-home";
    const std::filesystem::path home = sandbox.directory() / "home";
    struct Case {
        const char* name;
        std::optional<std::string> centre;
        std::optional<std::string> xdgStateHome;
        std::filesystem::path expected;
    };
    // The first two cases land in one directory and the other three in another. An empty variable
    // has to act like an unset one, and a relative XDG_STATE_HOME is passed over in favour of
    // HOME.
    const std::vector<Case> cases = {
        {"XDG_STATE_HOME when WRENLY_CENTRE_DIR is unset", std::nullopt, stateHome.string(),
         stateHome / "wrenly-notifier"},
        {"XDG_STATE_HOME when WRENLY_CENTRE_DIR is empty", "", stateHome.string(), stateHome / "wrenly-notifier"},
        {"HOME when XDG_STATE_HOME is unset", std::nullopt, std::nullopt, home / ".local/state/wrenly-notifier"},
        {"HOME when XDG_STATE_HOME is empty", "", "", home / ".local/state/wrenly-notifier"},
        {"HOME when XDG_STATE_HOME is relative", std::nullopt, "relative/state", home / ".local/state/wrenly-notifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share their target directories, so a store left by the previous case would make
        // the count below 2 instead of 1.
        std::filesystem::remove_all(stateHome);
        std::filesystem::remove_all(home / ".local");
        // A copy, so that what one case sets or unsets does not reach the next case or the sandbox
        // itself.
        Environment environment = sandbox.environment();
        environment.set("HOME", home);
        if (c.centre) {
            environment.set("WRENLY_CENTRE_DIR", *c.centre);
        } else {
            environment.unset("WRENLY_CENTRE_DIR");
        }
        // nullopt removes the variable while "" sets it to nothing; the cases need both states, so
        // the two must not be merged.
        if (c.xdgStateHome) {
            environment.set("XDG_STATE_HOME", *c.xdgStateHome);
        } else {
            environment.unset("XDG_STATE_HOME");
        }
        RunResult delivered =
            run({notifierPath(), {"-message", c.name}, std::nullopt}, environment, StandardInput::terminal());
        ASSERT_EQ(delivered.status, 0) << describe(delivered);
        EXPECT_TRUE(std::filesystem::exists(c.expected / "centre.db"));
        EXPECT_EQ(permissionsOf(c.expected), 0700u);

        // The centre's own command finds the same store by the same rules.
        RunResult listed = run({centrePath(), {"list"}, std::nullopt}, environment, StandardInput::nullDevice());
        ASSERT_EQ(listed.status, 0) << describe(listed);
        nlohmann::json notifications = nlohmann::json::parse(listed.standardOutput);
        ASSERT_EQ(notifications.size(), 1u);
        // The message is the case's own name, which ties the listed notification to this delivery.
        EXPECT_EQ(notifications[0]["message"], c.name);
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.centreDirectory())) << "the private centre stayed unused";
}

TEST_F(CentreStoreTest, ManyRunsIntoOneGroupLeaveOne) {
    constexpr int kRuns = 200;
    // All the runs are started before any is waited for, so that they overlap on the store.
    std::vector<Process> processes;
    for (int index = 0; index < kRuns; ++index) {
        processes.push_back(sandbox.startNotifier({"-message", "run " + std::to_string(index), "-group", "shared"},
                                                  StandardInput::nullDevice()));
    }
    // Which run removes which notification depends on timing, so the notices are summed over all
    // runs. The first to commit finds nothing to remove and each later one removes its
    // predecessor: 200 runs give 199 notices. A lower sum means a removal went unreported, a
    // higher one that a removal was reported twice.
    size_t notices = 0;
    for (Process& process : processes) {
        RunResult result = process.finish();
        SCOPED_TRACE("pid " + std::to_string(result.pid));
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        // The next check covers this too, but this one names the likely cause when it fails.
        EXPECT_EQ(result.standardError.find("database is locked"), std::string::npos) << result.standardError;
        EXPECT_EQ(result.standardError, "") << "no locking error reaches the user";
        notices += countOf(result.standardOutput, kNotice);
    }
    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 1u) << stored.dump(2);
    EXPECT_EQ(stored[0]["userInfo"]["groupID"], "shared");
    // Every notification but the last was removed, by exactly one run.
    EXPECT_EQ(notices, static_cast<size_t>(kRuns - 1));
}

TEST_F(CentreStoreTest, ManyRunsIntoManyGroupsLoseNothing) {
    constexpr int kRuns = 200;
    std::vector<Process> processes;
    for (int index = 0; index < kRuns; ++index) {
        // Each run has a group of its own, so none may replace another's notification, and
        // standard output, where a removal would be announced, must stay empty.
        processes.push_back(sandbox.startNotifier(
            {"-message", "run " + std::to_string(index), "-group", "group " + std::to_string(index)},
            StandardInput::nullDevice()));
    }
    for (Process& process : processes) {
        RunResult result = process.finish();
        SCOPED_TRACE("pid " + std::to_string(result.pid));
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.standardOutput, "");
    }
    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), static_cast<size_t>(kRuns));
    // Sets drop duplicates, so a size equal to the number of runs proves that no group and no
    // identifier occurs twice.
    std::set<std::string> groups;
    std::set<std::int64_t> identifiers;
    for (const auto& notification : stored) {
        groups.insert(notification["userInfo"]["groupID"].get<std::string>());
        identifiers.insert(notification["id"].get<std::int64_t>());
    }
    EXPECT_EQ(groups.size(), static_cast<size_t>(kRuns));
    EXPECT_EQ(identifiers.size(), static_cast<size_t>(kRuns));
}

// A connection to the store as a process that stays keeps it (the agent): it has read it, so it
// holds the store's journal and its index open, and locked, until it closes.
class OpenConnection {
public:
    // Opened without SQLITE_OPEN_CREATE, so a missing store is a failure and not a new empty file.
    // SQLite puts off reading the file until the first statement, which is why the SELECT is
    // needed to take hold of the journal. The checks are EXPECT because ASSERT returns a
    // value-less return, which a constructor cannot use.
    explicit OpenConnection(const std::filesystem::path& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_database, "SELECT count(*) FROM notifications", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_database);
    }
    // Closing a null handle does nothing, so this also holds if the open gave no connection.
    ~OpenConnection() { sqlite3_close_v2(m_database); }
    // A copy would close the same handle a second time.
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

private:
    sqlite3* m_database = nullptr;
};

// A user clears the centre by removing centre.db. Its journal stays beside it while a process
// still has the store open, and the runs that make the next store, several at once, must take
// nothing of it, whether or not such a process is there.
TEST_F(CentreStoreTest, StoreRemovedUnderAnotherProcessIsMadeAnewWithoutItsJournal) {
    constexpr int kRuns = 10;
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held open by another process" : "held by none");
        // Clears the first round's new messages and journal, which would otherwise mix with those
        // of the second.
        std::filesystem::remove_all(sandbox.centreDirectory());
        for (const char* message : {"old 1", "old 2", "old 3"}) {
            ASSERT_EQ(sandbox.notifier({"-message", message}).status, 0);
        }
        // Lives until the end of the round, so the connection stays open while the new runs work
        // and while their result is checked.
        std::optional<OpenConnection> holder;
        // Has to come before the removal below: the connection does not create a file, so
        // afterwards there would be nothing to open.
        if (held) holder.emplace(sandbox.storePath());
        std::filesystem::remove(sandbox.storePath());
        // The point of the test depends on a leftover journal. Without one, the new store would
        // have nothing to confuse with its own, and the round would pass without proving anything.
        ASSERT_TRUE(std::filesystem::exists(sandbox.centreDirectory() / "centre.db-wal"));

        // Writers and readers alternate, 20 processes in all, so a listing can also be the one
        // that meets the missing store. What a listing shows depends on timing, so only its status
        // and its standard error are checked.
        std::vector<Process> processes;
        for (int index = 0; index < kRuns; ++index) {
            processes.push_back(
                sandbox.startNotifier({"-message", "new " + std::to_string(index)}, StandardInput::nullDevice()));
            processes.push_back(Process::start({centrePath(), {"list"}, std::nullopt}, sandbox.environment(),
                                               StandardInput::nullDevice()));
        }
        for (Process& process : processes) {
            RunResult result = process.finish();
            EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
            EXPECT_EQ(result.standardError, "");
        }
        // The order of delivery is open, so sets are compared. An old message replayed from the
        // journal shows up as an extra element, a lost new one as a missing element.
        std::set<std::string> messages;
        for (const auto& notification : sandbox.listCentre()) messages.insert(notification["message"]);
        std::set<std::string> expected;
        for (int index = 0; index < kRuns; ++index) expected.insert("new " + std::to_string(index));
        EXPECT_EQ(messages, expected);
        // Pages of the old journal mixed into the new store could damage it even where the
        // messages look right; SQLite answers "ok" when it finds no damage.
        EXPECT_EQ(querySql(sandbox.storePath(), "PRAGMA integrity_check"), "ok");
    }
}

TEST_F(CentreStoreTest, UnusableStoreIsReportedAndLeftAsItWas) {
    // Made in advance because some cases write the store's file directly, before any run could
    // create the directory. The mode is set to exactly 0700 whatever the umask, since a directory
    // open to others would bring a log entry of its own and break the count of one entry below.
    std::filesystem::create_directories(sandbox.centreDirectory());
    std::filesystem::permissions(sandbox.centreDirectory(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const std::filesystem::path store = sandbox.storePath();

    // A store of a few pages, all in the file itself, as a run that ended cleanly leaves it.
    auto makeStoreOfThreeGroups = [&] {
        // Three different groups, so that no notification replaces an earlier one.
        for (const char* group : {"G", "H", "I"}) {
            RunResult made = sandbox.notifier({"-message", "from an earlier run", "-group", group});
            ASSERT_EQ(made.status, 0) << describe(made);
        }
        // Must precede the two removals: committed pages may still be in the WAL alone, and
        // deleting it before they are copied into centre.db would lose them.
        executeSql(store, "PRAGMA wal_checkpoint(TRUNCATE);");
        std::filesystem::remove(sandbox.centreDirectory() / "centre.db-wal");
        std::filesystem::remove(sandbox.centreDirectory() / "centre.db-shm");
    };
    struct Case {
        const char* name;
        // Returns void because the ASSERT macros used in these functions need it. A failed ASSERT
        // in one leaves that function only, not the test.
        std::function<void()> make;
        const char* reason;  // a word of the reason that the log entry gives
    };
    const std::vector<Case> cases = {
        {"garbage bytes",
         [&] {
             std::string garbage;
             // A fixed formula, so a failure can be repeated: index 0 gives 13 and index 1 gives
             // 7932 % 256 = 252, which already differs from the text that opens an SQLite file.
             for (int index = 0; index < 5000; ++index) garbage += static_cast<char>((index * 7919 + 13) % 256);
             writeFile(store, garbage);
         },
         "not a database"},
        {"a store cut short",
         [&] {
             makeStoreOfThreeGroups();
             // Takes off one page of SQLite's default 4096 bytes and a part of the next, so a file
             // of 20480 bytes ends at 16284, within its fourth page. The first page still
             // describes the full length. The store must be larger than 4196 bytes, or the
             // unsigned subtraction would wrap.
             std::filesystem::resize_file(store, std::filesystem::file_size(store) - 4096 - 100);
         },
         "malformed"},
        {"a database of another program",
         [&] { executeSql(store, "CREATE TABLE recipes (name TEXT); INSERT INTO recipes VALUES ('bread');"); },
         "not a notification store of wrenly-notifier"},
        // Its header, which switching it to WAL would change, must stay as it is.
        {"a database of another program whose user_version is 1",
         [&] {
             // The version number alone must not be enough to take a database for a store.
             executeSql(store,
                        "CREATE TABLE recipes (name TEXT); INSERT INTO recipes VALUES ('bread'); "
                        "PRAGMA user_version = 1;");
         },
         "not a notification store of wrenly-notifier"},
        {"a database of another program with the store's table, marked as that program's",
         [&] {
             RunResult made = sandbox.notifier({"-message", "from an older run"});
             ASSERT_EQ(made.status, 0) << describe(made);
             // The tables are those of a real store, so only the application_id tells them apart.
             // Leaving WAL mode writes the journal back and removes it, which puts the change into
             // the file that is compared later.
             executeSql(store, "PRAGMA application_id = 1234; PRAGMA journal_mode = DELETE;");
         },
         "not a notification store of wrenly-notifier"},
        {"a store of a newer version",
         [&] {
             RunResult made = sandbox.notifier({"-message", "from an older run", "-group", "G"});
             ASSERT_EQ(made.status, 0) << describe(made);
             // Without the checkpoint the new version number could still be in the WAL and vanish
             // with it, leaving an ordinary store.
             executeSql(store, "PRAGMA user_version = 99; PRAGMA wal_checkpoint(TRUNCATE);");
             std::filesystem::remove(sandbox.centreDirectory() / "centre.db-wal");
             std::filesystem::remove(sandbox.centreDirectory() / "centre.db-shm");
         },
         "newer version"},
        {"a store whose pages past the first are damaged",
         [&] {
             makeStoreOfThreeGroups();
             std::string content = readFile(store);
             ASSERT_GT(content.size(), 4096u);
             // Keeps the first page, so the file still passes for a store when its header is read
             // and the damage appears only on reading further. The cast keeps the low byte:
             // indexes 4096, 4097 and 4098 give 0, 37 and 74.
             for (size_t index = 4096; index < content.size(); ++index) {
                 content[index] = static_cast<char>(index * 37);
             }
             writeFile(store, content);
         },
         "malformed"},
    };
    // Covers reading, removing and posting, with and without a group. They run one after another
    // on the same file, which works because each is checked to have left it unchanged.
    const std::vector<std::vector<std::string>> launches = {
        {"-list", "ALL"}, {"-list", "G"}, {"-remove", "ALL"}, {"-message", "m"}, {"-message", "m", "-group", "G"},
    };
    for (const Case& c : cases) {
        // The previous case's file has to go first, since the functions that deliver or run SQL
        // would open it instead of starting a new store.
        std::filesystem::remove(store);
        c.make();
        // Read after the case is prepared, so it is the reference for all the launches and for the
        // listing after them.
        const std::string before = readFile(store);
        ASSERT_FALSE(before.empty());
        for (const std::vector<std::string>& arguments : launches) {
            SCOPED_TRACE(std::string(c.name) + ", " + arguments[0]);
            RunResult result = sandbox.notifier(arguments);
            ASSERT_TRUE(result.exited) << describe(result);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.standardOutput, "");
            std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
            ASSERT_TRUE(entries.has_value()) << result.standardError;
            ASSERT_EQ(entries->size(), 1u) << result.standardError;
            // The single entry has to name both the file and the reason, so that a user can tell
            // which store is meant and what is wrong with it.
            EXPECT_NE(entries->front().text.find(store.string()), std::string::npos) << entries->front().text;
            EXPECT_NE(entries->front().text.find(c.reason), std::string::npos) << entries->front().text;
            const std::string after = readFile(store);
            EXPECT_EQ(after.size(), before.size());
            // Compared inside EXPECT_TRUE so that a failure does not print two binary files; the
            // size check above gives the readable hint.
            EXPECT_TRUE(after == before) << "the store is left byte for byte as it was";
        }
        SCOPED_TRACE(c.name);
        RunResult listed = sandbox.centre({"list"});
        EXPECT_NE(listed.status, 0) << describe(listed);
        EXPECT_NE(listed.standardError.find(store.string()), std::string::npos) << listed.standardError;
        EXPECT_TRUE(readFile(store) == before);
    }
}

// A run that was killed, or another build, can leave a WAL beside the store: when that store
// turns out to be of a newer version, neither file may change.
TEST_F(CentreStoreTest, NewerStoreWithItsWalBesideIsLeftAsItWas) {
    ASSERT_EQ(sandbox.notifier({"-message", "from an older run", "-group", "G"}).status, 0);
    const std::filesystem::path wal = sandbox.centreDirectory() / "centre.db-wal";
    // Empties the WAL but leaves the file in place, so that whatever it holds afterwards comes
    // from the next statement alone.
    executeSql(sandbox.storePath(), "PRAGMA wal_checkpoint(TRUNCATE)", CheckpointOnClose::no);
    // Closing without a checkpoint keeps version 99 in the WAL. The main file still shows the old
    // version, so a program has to take the WAL into account to see that the store is newer.
    executeSql(sandbox.storePath(),
               "PRAGMA user_version = 99; UPDATE notifications SET title = 'written by a newer version';",
               CheckpointOnClose::no);
    const std::string store = readFile(sandbox.storePath());
    const std::string log = readFile(wal);
    ASSERT_FALSE(log.empty()) << "the newer version's change is in the WAL only";
    // The vector type is spelled out because the element type of a nested braced list cannot be
    // deduced in a range-based for.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-list", "ALL"}, std::vector<std::string>{"-message", "m", "-group", "G"}}) {
        SCOPED_TRACE(arguments[0]);
        RunResult result = sandbox.notifier(arguments);
        EXPECT_EQ(result.status, 1) << describe(result);
        EXPECT_NE(result.standardError.find("newer version"), std::string::npos) << result.standardError;
        // A connection that closes normally may checkpoint, so refusing the store is not enough:
        // it must also be closed without that.
        EXPECT_TRUE(readFile(sandbox.storePath()) == store) << "nothing was checkpointed into the store";
        EXPECT_TRUE(readFile(wal) == log);
    }
    RunResult listed = sandbox.centre({"list"});
    EXPECT_EQ(listed.status, 1) << describe(listed);
    EXPECT_TRUE(readFile(sandbox.storePath()) == store);
    EXPECT_TRUE(readFile(wal) == log);
}

}  // namespace
}  // namespace wrenly::test

// The SQLite store as the agent uses it, through its own interface: the server's copy of a
// notification, and a store file that someone else replaced while the agent had it open.

#include "store/store_sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "tests/support/sqlite_file.hpp"
#include "tests/support/test_support.hpp"

namespace wrenly {
namespace {

using test::ScopedTempDir;

// GoogleTest builds a new fixture object for each test, so m_directory and m_path are not shared
// between tests. The helpers record failures without ending the test, which is why callers still
// check the pointer from openStore before they use it.
class SqliteStoreTest : public testing::Test {
protected:
    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // recorded here and comes back as null. The caller needs its own ASSERT_TRUE before it
    // dereferences the result.
    std::unique_ptr<SqliteNotificationStore> openStore(const std::filesystem::path& path) {
        std::string error;
        std::unique_ptr<SqliteNotificationStore> store = SqliteNotificationStore::open(path, error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    // The store writes the new row's identifier into the notification it is given, and that is
    // what the tests use afterwards. If none was set, the result is 0 and the failure is already
    // recorded.
    static std::int64_t insert(SqliteNotificationStore& store, const std::string& title) {
        Notification notification;
        notification.sender = "org.example.Sender";
        notification.title = title;
        std::string error;
        EXPECT_TRUE(store.insertNotification(notification, error)) << error;
        return notification.identifier.value_or(0);
    }

    // Gives nullopt for a row that is not there, for a row without a title and for a failed
    // look-up alike; only the failed look-up is also recorded as a test failure.
    static std::optional<std::string> titleOf(SqliteNotificationStore& store, std::int64_t identifier) {
        StoreResult<std::optional<Notification>> found = store.findNotification(identifier);
        EXPECT_TRUE(found) << found.error();
        // Two layers are tested in turn: whether the query worked, then whether it found a row.
        // Dropping either test would dereference a result that holds nothing.
        return found && *found ? (*found)->title : std::nullopt;
    }

    // Has the store follow the file at its path; whether that was another.
    static bool followed(SqliteNotificationStore& store) {
        StoreResult<StoreFile> followed = store.followReplacement();
        EXPECT_TRUE(followed) << followed.error();
        return followed == StoreFile::replaced;
    }

    // Must stay declared before m_path: members are initialised in declaration order, and the
    // initialiser of m_path reads this one.
    ScopedTempDir m_directory;
    std::filesystem::path m_path = m_directory / "centre.db";
};

// Each case opens a store as the agent, changes the files under it, has the agent follow, and then
// compares the agent with a fresh connection to the same path. What the fresh connection sees is
// the measure, so the test need not know the contents of the replacement.
TEST_F(SqliteStoreTest, FollowsTheFileThatTakesThePlaceOfTheOneItOpened) {
    struct Case {
        const char* name;
        // Runs while the agent still has the store at the first path open; the second path is a
        // closed store that the case may move into its place.
        std::function<void(const std::filesystem::path& path, const std::filesystem::path& other)> replace;
        // Expected twice over: as the answer of followed, and as whether the agent's identity
        // differs from the one it had before.
        bool replaced;
    };
    const Case cases[] = {
        {"left alone", [](const auto&, const auto&) {}, false},
        {"removed, and made anew by the next run",
         [](const auto& path, const auto&) {
             // The empty suffix is the database itself. All three go, so that the next run does
             // not find a WAL that belongs to a database no longer there; remove merely returns
             // false for a file that does not exist.
             for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
         },
         true},

        {"a backup renamed onto it, its journal gone with the store's",
         [](const auto& path, const auto& other) {
             // The old journal goes before the rename, or SQLite would find the backup lying
             // beside a WAL written for another database. The rename then replaces the file at the
             // path in one step, so the path is never without a store in this case.
             for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
             std::filesystem::rename(other, path);
         },
         true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Every case starts from an empty directory. The connections of the case before were
        // locals of the loop body and are closed by now; in the first round there is nothing to
        // remove, which is no error.
        std::filesystem::remove_all(m_directory / "case");
        std::filesystem::create_directory(m_directory / "case");
        std::filesystem::path path = m_directory / "case" / "centre.db";
        std::filesystem::path backup = m_directory / "case" / "backup.db";
        std::unique_ptr<SqliteNotificationStore> agent = openStore(path);
        ASSERT_TRUE(agent);
        // The first row of a fresh store gets the same identifier in each of them, so this one
        // identifier can later be looked up in whichever file the agent reads, and the title tells
        // the files apart.
        std::int64_t identifier = insert(*agent, "in the store the agent opened");
        std::string identityBefore = agent->identity();
        {
            // The inner scope closes the backup before a case renames its file.
            std::unique_ptr<SqliteNotificationStore> other = openStore(backup);
            ASSERT_TRUE(other);
            insert(*other, "in the backup");
        }

        testCase.replace(path, backup);
        // True only after the case that removes the files. Opening the path then plays the next
        // run, which creates the store; its scope closes that connection before the agent is asked
        // to follow.
        if (!std::filesystem::exists(path)) {
            std::unique_ptr<SqliteNotificationStore> nextRun = openStore(path);
            ASSERT_TRUE(nextRun);
            insert(*nextRun, "in the new store");
        }
        // Comes before any look-up through the agent, so the reads below show what it sees after
        // following.
        EXPECT_EQ(followed(*agent), testCase.replaced);
        // The agent's old connection is gone; the store that replaced it keeps what it holds.
        std::unique_ptr<SqliteNotificationStore> nextRun = openStore(path);
        ASSERT_TRUE(nextRun);
        EXPECT_EQ(titleOf(*nextRun, identifier), titleOf(*agent, identifier));
        std::optional<std::string> read = titleOf(*agent, identifier);
        if (testCase.replaced) {
            // Asks only that the old title is gone. A row missing from the replacement passes as
            // well, since nullopt differs from any text; the comparison with the fresh connection
            // above covers what should be there instead.
            EXPECT_NE(read, "in the store the agent opened") << "still reads the file it opened";
        } else {
            EXPECT_EQ(read, "in the store the agent opened");
        }
        EXPECT_EQ(agent->identity(), nextRun->identity());
        // Checked in both directions: a store left alone must keep its identity, and a replaced
        // one must not. Together with the line above, the identity follows the file and not the
        // connection.
        EXPECT_EQ(agent->identity() != identityBefore, testCase.replaced) << "the identity is the store's own";
    }
}

// The files of this process that are open and no longer in the directory.
std::vector<std::string> openRemovedFiles() {
    // Linux lists each open descriptor as a symbolic link in /proc/self/fd and adds " (deleted)"
    // to the target once the file is unlinked. This sees the whole process, so descriptors of any
    // store open in the test count.
    std::vector<std::string> removed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The overload with an error code does not throw if a descriptor cannot be read; such an
        // entry is skipped below.
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.ends_with(" (deleted)")) removed.push_back(target);
    }
    return removed;
}

// While no store is at the path, the agent holds none of the removed one's files, and reads an
// empty centre; the store that a run makes later is followed in turn.
TEST_F(SqliteStoreTest, LetsGoOfARemovedStoreUntilARunMakesANewOne) {
    std::unique_ptr<SqliteNotificationStore> agent = openStore(m_path);
    ASSERT_TRUE(agent);
    std::int64_t identifier = insert(*agent, "in the removed store");
    std::string removedIdentity = agent->identity();
    std::filesystem::remove(m_path);
    // Guards the check in the loop: if the helper could not see the removed file while the agent
    // surely still holds it, an empty list later would prove nothing.
    ASSERT_FALSE(openRemovedFiles().empty()) << "the test does not see the files it holds";

    for (const char* round : {"removed", "still missing"}) {
        SCOPED_TRACE(round);
        // Following reports a change once. The first round goes from a store to none and gives
        // true; the second finds the path as empty as before and gives false. The string_view
        // makes this a comparison of text, not of pointers.
        EXPECT_EQ(followed(*agent), std::string_view(round) == "removed");
        EXPECT_EQ(openRemovedFiles(), std::vector<std::string>{});
        // Opening a path with SQLite's usual flags would create the file, so following a missing
        // store must not do that.
        EXPECT_FALSE(std::filesystem::exists(m_path)) << "the agent made a store";
        EXPECT_EQ(titleOf(*agent, identifier), std::nullopt);
        EXPECT_NE(agent->identity(), removedIdentity);
    }

    std::unique_ptr<SqliteNotificationStore> nextRun = openStore(m_path);
    ASSERT_TRUE(nextRun);
    insert(*nextRun, "in the new store");
    EXPECT_TRUE(followed(*agent));
    // The identifier from the removed store finds the new store's first row, as both count from
    // the same start. The title shows which file was read.
    EXPECT_EQ(titleOf(*agent, identifier), "in the new store");
    EXPECT_EQ(agent->identity(), nextRun->identity());
}

// An agent still running from before an upgrade keeps the store open while the new version's
// first run migrates it. The agent's commits then start the WAL over, now and then, with a write
// of the store's header: it keeps the newer version there, so that the next run neither takes
// the store for an older one nor migrates it again.
TEST_F(SqliteStoreTest, StartingTheWalOverKeepsTheVersionThatTheStoreHolds) {
    std::unique_ptr<SqliteNotificationStore> agent = openStore(m_path);
    ASSERT_TRUE(agent);
    // The version is part of the database header on the first page, so this is a page write by
    // another connection while the agent stays open. It is asked not to checkpoint at close, which
    // leaves the copying to the agent's commits.
    test::executeSql(m_path, "PRAGMA user_version = 99", test::CheckpointOnClose::no);
    // Each insert is a commit of its own. At about four pages each, 100 commits write some 400
    // frames, enough to pass a threshold of 64 several times.
    for (int index = 0; index < 100; ++index) insert(*agent, "delivery " + std::to_string(index));  // past the threshold
    // The agent is closed before the version is read, so the value comes from the files and not
    // from its connection. The WAL must survive the close: file_size below throws if it is
    // missing.
    agent.reset();
    EXPECT_EQ(test::querySql(m_path, "PRAGMA user_version"), "99");
    // And the WAL was started over, more than once: 100 commits of four pages would make 1.6 MB.
    EXPECT_LT(std::filesystem::file_size(m_path.string() + "-wal"), 1024u * 1024u);
}

// Clicks that arrive together each take the notification; only one of them acts on it.
TEST_F(SqliteStoreTest, TakesANotificationOutOnce) {
    std::unique_ptr<SqliteNotificationStore> first = openStore(m_path);
    // A second connection to the same file stands in for another process, so the outcome has to
    // come from the database and not from anything one store object remembers.
    std::unique_ptr<SqliteNotificationStore> second = openStore(m_path);
    ASSERT_TRUE(first && second);
    std::int64_t identifier = insert(*first, "clicked twice");
    struct Take {
        const char* name;
        SqliteNotificationStore* store;
        RowOutcome outcome;
    };
    // The order matters: the first entry removes the row, and the other two depend on its being
    // gone.
    const Take takes[] = {
        {"the first click", first.get(), RowOutcome::done},
        {"a click through another connection", second.get(), RowOutcome::notThere},
        {"the same connection again", first.get(), RowOutcome::notThere},
    };
    for (const Take& take : takes) {
        SCOPED_TRACE(take.name);
        EXPECT_EQ(take.store->takeNotification(identifier), take.outcome);
    }
}

// Each operation on one notification tells done, not there and failed apart, so that a caller
// acts on a notification only when the store says that it did.
TEST_F(SqliteStoreTest, OperationsOnOneNotificationTellDoneNotThereAndFailedApart) {
    std::unique_ptr<SqliteNotificationStore> store = openStore(m_path);
    ASSERT_TRUE(store);
    struct Case {
        const char* name;
        // One signature for all five operations, so that the loop can treat them alike; find,
        // which returns a notification, is mapped to the same outcomes.
        std::function<StoreResult<RowOutcome>(SqliteNotificationStore&, std::int64_t)> operation;
    };
    const Case cases[] = {
        {"take", [](SqliteNotificationStore& s, std::int64_t id) { return s.takeNotification(id); }},
        {"publish", [](SqliteNotificationStore& s, std::int64_t id) { return s.publishNotification(id); }},
        {"record a copy",
         [](SqliteNotificationStore& s, std::int64_t id) { return s.setServerCopy(id, ServerCopy{3, "bus :1.3"}); }},
        {"record no copy", [](SqliteNotificationStore& s, std::int64_t id) { return s.setServerCopy(id, std::nullopt); }},
        {"find",
         [](SqliteNotificationStore& s, std::int64_t id) {
             return s.findNotification(id).map([](const std::optional<Notification>& found) {
                 return found ? RowOutcome::done : RowOutcome::notThere;
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new row for every case, because take removes the one it is given. An identifier 1000
        // higher is far beyond the few rows inserted here, so it is not there.
        std::int64_t identifier = insert(*store, "there");
        EXPECT_EQ(c.operation(*store, identifier), RowOutcome::done);
        EXPECT_EQ(c.operation(*store, identifier + 1000), RowOutcome::notThere);
        // Another program takes the table away: every statement on it fails, and says why.
        test::executeSql(m_path, "ALTER TABLE notifications RENAME TO elsewhere");
        // For take the row is already gone, yet the answer must be a failure and not notThere:
        // with the table missing, the store cannot know. A statement prepared before the rename
        // fails too, since SQLite compiles it again when the schema has changed.
        StoreResult<RowOutcome> failed = c.operation(*store, identifier);
        ASSERT_FALSE(failed) << "a failure taken for an outcome";
        EXPECT_NE(failed.error().find("no such table: notifications"), std::string::npos) << failed.error();
        // Puts the table back, as the next case starts with an insert.
        test::executeSql(m_path, "ALTER TABLE elsewhere RENAME TO notifications");
    }
}

// A removal goes through the selected notifications a page at a time: each once, in delivery
// order, the others left; and when a page fails, none of them goes.
TEST_F(SqliteStoreTest, RemovesManyNotificationsEachOnceAndAllOrNone) {
    std::unique_ptr<SqliteNotificationStore> store = openStore(m_path);
    ASSERT_TRUE(store);
    std::string error;
    // One transaction around all the inserts; otherwise each of the 60,000 would be a commit of
    // its own.
    ASSERT_TRUE(store->beginImmediate(error)) << error;
    // Enough for the group to fill more than two of the removal's pages (of 16,384).
    constexpr int kStored = 60'000;
    // Two of every three rows join the group, so it gets 40,000 identifiers in the order of
    // insertion: two full pages of 16,384 and a third of 7,232. Position 35,000, which the trigger
    // refuses, lies past 32,768 and so in that third page.
    std::vector<std::int64_t> inGroup;
    for (int index = 0; index < kStored; ++index) {
        Notification notification;
        notification.sender = "org.example.Sender";
        if (index % 3 != 0) notification.userInfo[kGroupKey] = "g";
        ASSERT_TRUE(store->insertNotification(notification, error)) << error;
        if (index % 3 != 0) inGroup.push_back(*notification.identifier);
    }
    ASSERT_TRUE(store->commit(error)) << error;
    // Counts through a connection of its own, which sees only what has been committed.
    auto count = [&] { return test::querySql(m_path, "SELECT count(*) FROM notifications").value_or(""); };

    // Another program refuses the removal of one row, in a later page.
    test::executeSql(m_path, "CREATE TRIGGER refused BEFORE DELETE ON notifications WHEN OLD.id = " +
                                 std::to_string(inGroup[35'000]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The caller owns the transaction. RAISE(ABORT) undoes only the statement that failed and
    // leaves the transaction open, so the pages already removed would go with the commit below
    // unless the removal undid them itself.
    ASSERT_TRUE(store->beginImmediate(error)) << error;
    EXPECT_FALSE(store->removeNotifications({"org.example.Sender", "g"}, [](const RemovedNotification&) {}, error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    ASSERT_TRUE(store->commit(error)) << error;
    EXPECT_EQ(count(), std::to_string(kStored)) << "a failed removal removed some";

    test::executeSql(m_path, "DROP TRIGGER refused");
    std::vector<std::int64_t> removed;
    ASSERT_TRUE(store->beginImmediate(error)) << error;
    ASSERT_TRUE(store->removeNotifications(
        {"org.example.Sender", "g"}, [&](const RemovedNotification& gone) { removed.push_back(gone.identifier); },
        error))
        << error;
    ASSERT_TRUE(store->commit(error)) << error;
    // Comparing whole vectors checks three things at once: nothing missed, nothing reported twice,
    // and the order kept across the page boundaries.
    EXPECT_EQ(removed, inGroup);
    // 60,000 less 40,000: the 20,000 rows without a group are untouched.
    EXPECT_EQ(count(), std::to_string(kStored - inGroup.size()));
}

TEST_F(SqliteStoreTest, RecordsTheServersCopyAndWhetherTheNotificationIsStillThere) {
    std::unique_ptr<SqliteNotificationStore> store = openStore(m_path);
    ASSERT_TRUE(store);
    std::int64_t shown = insert(*store, "shown");
    std::int64_t removed = insert(*store, "removed");
    std::string error;
    ASSERT_TRUE(store->removeNotification(removed, error)) << error;

    const ServerCopy copy{17, "bus-id :1.42"};
    EXPECT_EQ(store->setServerCopy(shown, copy), RowOutcome::done);
    // The row is gone, so there is nothing to record the copy on; the caller learns that from the
    // outcome and not from an error.
    EXPECT_EQ(store->setServerCopy(removed, copy), RowOutcome::notThere);

    std::vector<Notification> listed;
    ASSERT_TRUE(store->shownNotifications(listed, error)) << error;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].serverCopy, copy);

    ASSERT_EQ(store->setServerCopy(shown, std::nullopt), RowOutcome::done);
    listed.clear();
    ASSERT_TRUE(store->shownNotifications(listed, error)) << error;
    // The notification itself is still stored. Without a server's copy it no longer counts as
    // shown.
    EXPECT_TRUE(listed.empty());
}

TEST_F(SqliteStoreTest, StoreOfAnEarlierVersionGainsTheServerInstanceAndMatchesNoServer) {
    // The first version's table, with a notification that its agent recorded as shown.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &raw), SQLITE_OK);
    // Closes the raw connection on every way out of the test, including a failed ASSERT below.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(raw, sqlite3_close);
    // The version number set at the end marks the table as the first version's, so that opening
    // the store has to migrate it. The row carries a server_id but has no column for the server
    // that gave it.
    ASSERT_EQ(sqlite3_exec(database.get(), R"sql(
        CREATE TABLE notifications (id INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT NOT NULL, group_id TEXT,
            title TEXT, subtitle TEXT, message TEXT, sound TEXT, user_info TEXT NOT NULL,
            delivered_at INTEGER NOT NULL, server_id INTEGER);
        INSERT INTO notifications (sender, title, user_info, delivered_at, server_id)
            VALUES ('org.example.Sender', 'earlier', '{}', 0, 3);
        PRAGMA user_version = 1;)sql",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed first, so that the store migrates the file with no other connection on it.
    database.reset();

    std::unique_ptr<SqliteNotificationStore> store = openStore(m_path);
    ASSERT_TRUE(store);
    std::vector<Notification> listed;
    std::string error;
    ASSERT_TRUE(store->shownNotifications(listed, error)) << error;
    ASSERT_EQ(listed.size(), 1u);
    // Which server gave id 3 is not known: never replaced in place, on any server.
    EXPECT_EQ(listed[0].serverCopy, (ServerCopy{3, ""}));
    // The migrated row takes a full copy like any other, now with its server.
    EXPECT_EQ(store->setServerCopy(*listed[0].identifier, ServerCopy{4, "bus-id :1.9"}), RowOutcome::done);
}

}  // namespace
// Each case writes a notification, reads it back by identifier and compares the fields with what
// was written, so a new case needs only its setter.
TEST_F(SqliteStoreTest, KeepsHowTheDesktopShowsANotification) {
    std::unique_ptr<SqliteNotificationStore> store = openStore(m_path);
    ASSERT_TRUE(store);
    struct Case {
        const char* name;
        std::function<void(Notification&)> set;
    };
    const Case cases[] = {
        {"none of them", [](Notification&) {}},
        {"every one",
         [](Notification& notification) {
             notification.displaySeconds = 0;
             notification.urgency = Urgency::critical;
             notification.icon = "/usr/share/icons/hicolor/48x48/apps/build.png";
             notification.actions = {"Retry", "Ignore"};
         }},
        {"the largest time, a low urgency, a theme icon and one button",
         [](Notification& notification) {
             // In milliseconds this is 2,147,483,000, the last whole second below the signed
             // 32-bit limit of 2,147,483,647.
             notification.displaySeconds = 2'147'483;
             notification.urgency = Urgency::low;
             notification.icon = "dialog-warning";
             // The bytes are curly quotation marks in UTF-8. A hex escape runs on through every
             // hex digit, so the first mark ends properly only because "t" is not one; a word
             // starting with a to f would need the literal split.
             notification.actions = {"Open \xe2\x80\x9cthe log\xe2\x80\x9d"};
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Notification notification;
        notification.sender = "org.example.Sender";
        testCase.set(notification);
        std::string error;
        ASSERT_TRUE(store->insertNotification(notification, error)) << error;
        StoreResult<std::optional<Notification>> read = store->findNotification(*notification.identifier);
        ASSERT_TRUE(read) << read.error();
        const std::optional<Notification>& found = *read;
        ASSERT_TRUE(found);
        EXPECT_EQ(found->displaySeconds, notification.displaySeconds);
        EXPECT_EQ(found->urgency, notification.urgency);
        EXPECT_EQ(found->icon, notification.icon);
        EXPECT_EQ(found->actions, notification.actions);
    }
}

TEST_F(SqliteStoreTest, ADeliveryUnderWayIsNoOnesUntilItIsDelivered) {
    std::unique_ptr<SqliteNotificationStore> store = openStore(m_path);
    ASSERT_TRUE(store);
    // All three notifications share sender and group, so the group's removal below would match
    // each of them if being under way did not keep two out.
    auto inGroup = [](const std::string& title) {
        Notification notification;
        notification.sender = "org.example.Sender";
        notification.title = title;
        notification.userInfo[kGroupKey] = "g";
        return notification;
    };
    Notification delivered = inGroup("delivered");
    Notification underWay = inGroup("under way");
    Notification abandoned = inGroup("abandoned");
    std::string error;
    ASSERT_TRUE(store->insertNotification(delivered, error)) << error;
    ASSERT_TRUE(store->insertPendingNotification(underWay, error)) << error;
    ASSERT_TRUE(store->insertPendingNotification(abandoned, error)) << error;
    // Left by a run killed an hour ago.
    test::executeSql(m_path, "UPDATE notifications SET pending_since = pending_since - 3600000000 WHERE id = " +
                                 std::to_string(*abandoned.identifier));
    // Lists with an empty filter, so whatever is left out is left out for being under way.
    auto listed = [&] {
        std::vector<std::string> titles;
        EXPECT_TRUE(store->forEachNotification(
            {}, [&](Notification&& notification) { titles.push_back(notification.title.value_or("")); }, error))
            << error;
        return titles;
    };

    EXPECT_EQ(listed(), std::vector<std::string>{"delivered"});
    // This look-up is the one for clicks and passes over a delivery under way; findNotification,
    // used further down, returns the same row.
    StoreResult<std::optional<Notification>> clicked = store->findDeliveredNotification(*underWay.identifier);
    ASSERT_TRUE(clicked) << clicked.error();
    EXPECT_FALSE(*clicked) << "a click finds it";
    EXPECT_EQ(store->takeNotification(*underWay.identifier), RowOutcome::notThere);
    std::vector<std::int64_t> removed;
    ASSERT_TRUE(store->removeNotifications(
        {"org.example.Sender", "g"}, [&](const RemovedNotification& gone) { removed.push_back(gone.identifier); },
        error))
        << error;
    EXPECT_EQ(removed, std::vector<std::int64_t>{*delivered.identifier}) << "the group's removal took it";
    StoreResult<std::optional<Notification>> found = store->findNotification(*underWay.identifier);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found) << "the agent, which shows it, does not find it";

    // The row set back by an hour goes, while the one inserted moments ago stays: age alone
    // separates them, as both are pending.
    ASSERT_TRUE(store->removeAbandonedDeliveries(error)) << error;
    std::set<std::int64_t> held;
    ASSERT_TRUE(store->heldNotifications({*underWay.identifier, *abandoned.identifier}, held, error)) << error;
    EXPECT_EQ(held, std::set<std::int64_t>{*underWay.identifier});

    EXPECT_EQ(store->publishNotification(*underWay.identifier), RowOutcome::done);
    // Publishing makes the pending row visible to the listing. It stands alone there because the
    // group's removal took the one delivered earlier.
    EXPECT_EQ(listed(), std::vector<std::string>{"under way"});
}

TEST_F(SqliteStoreTest, ACopyShowsOneNotificationAndOutlivesItsRemovalForTheAgent) {
    std::unique_ptr<SqliteNotificationStore> store = openStore(m_path);
    ASSERT_TRUE(store);
    std::int64_t earlier = insert(*store, "earlier");
    std::int64_t replacement = insert(*store, "replacement");
    std::int64_t gone = insert(*store, "gone");
    const ServerCopy copy{5, "bus-id :1.7"};
    std::string error;
    ASSERT_EQ(store->setServerCopy(earlier, copy), RowOutcome::done);
    ASSERT_TRUE(store->removeNotification(gone, error)) << error;
    EXPECT_EQ(store->setServerCopy(gone, copy), RowOutcome::notThere);
    // Gives nullopt both for a missing row and for a row without a copy; the rows asked about here
    // still exist at that point.
    auto copyOf = [&](std::int64_t identifier) {
        StoreResult<std::optional<Notification>> found = store->findNotification(identifier);
        EXPECT_TRUE(found) << found.error();
        return found && *found ? (*found)->serverCopy : std::nullopt;
    };
    // A refused recording must change nothing: had the copy been taken from its holder before the
    // row was looked for, this one would have lost it.
    EXPECT_EQ(copyOf(earlier), copy) << "taken by a notification that is gone";

    ASSERT_EQ(store->setServerCopy(replacement, copy), RowOutcome::done);
    // Recording a copy that another notification holds moves it: the new holder gets it and the
    // earlier one is left with none.
    EXPECT_EQ(copyOf(replacement), copy);
    EXPECT_EQ(copyOf(earlier), std::nullopt) << "two notifications have one copy";

    ASSERT_TRUE(store->removeNotification(earlier, error)) << error;
    ASSERT_TRUE(store->removeNotification(replacement, error)) << error;
    std::vector<LeftCopy> taken;
    // With no identifiers named, only copies left for at least 30 seconds are due, and these rows
    // were removed a moment ago.
    ASSERT_TRUE(store->takeLeftCopies({}, std::chrono::seconds(30), taken, error)) << error;
    EXPECT_TRUE(taken.empty()) << "taken before anyone could claim it";
    // Naming the identifier claims its copy at once, without an age. Only the replacement left
    // one, as the earlier notification had lost its copy before it was removed.
    ASSERT_TRUE(store->takeLeftCopies({replacement}, std::nullopt, taken, error)) << error;
    ASSERT_EQ(taken.size(), 1u) << "the one that had no copy left one";
    EXPECT_EQ(taken[0].identifier, replacement);
    EXPECT_EQ(taken[0].copy, copy);
    taken.clear();
    // An age of zero holds nothing back, so an empty result shows that the first taking removed
    // the record.
    ASSERT_TRUE(store->takeLeftCopies({replacement}, std::chrono::seconds(0), taken, error)) << error;
    EXPECT_TRUE(taken.empty()) << "taken twice";
}

}  // namespace wrenly

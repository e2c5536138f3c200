// The store's files on disk: links on the way to the centre are followed, links in place of the
// store's own files are refused, and files that others could read are made private.

#include <gtest/gtest.h>

#include "tests/support/sqlite_file.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Checks how the programs treat symbolic links and loose permissions around the store, by
// preparing the files, running the notifier and the centre command, and inspecting both the disk
// and the log. This helper turns a run's standard error into the texts of its log entries. Output
// that does not parse records a test failure and yields an empty list, so callers check the size
// before they index. The tests expecting silence or an exact number of entries rely on directories
// being private beforehand, since making one private is itself logged.
std::vector<std::string> texts(const RunResult& result) {
    std::vector<std::string> texts;
    std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
    EXPECT_TRUE(entries.has_value()) << result.standardError;
    // EXPECT_TRUE does not leave the function, and ASSERT cannot be used in one that returns a
    // value, so the empty optional is guarded here.
    if (entries) {
        for (const LogEntry& entry : *entries) texts.push_back(entry.text);
    }
    return texts;
}

class StoreFilesTest : public ::testing::Test {
protected:
    Sandbox sandbox;
};

// Image-based systems link /home to /var/home; users link ~/.local/state elsewhere.
TEST_F(StoreFilesTest, LinksOnTheWayToTheCentreAreFollowed) {
    // The directory that the links lead to. links/home points to links/var/home, so
    // links/home/user is this same directory under another name.
    const std::filesystem::path real = sandbox.directory() / "links/var/home/user";
    const std::filesystem::path linkedHome = sandbox.directory() / "links/home";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(sandbox.directory() / "links/var/home", linkedHome);
    std::filesystem::create_directories(real / "elsewhere/state");
    std::filesystem::create_directories(real / ".local");
    std::filesystem::create_directory_symlink(real / "elsewhere/state", real / ".local/state");
    std::filesystem::create_directories(real / "centre-target");
    // Already 0700, so the run has no permissions to correct and the check for an empty standard
    // error can hold.
    std::filesystem::permissions(real / "centre-target", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::create_directory_symlink(real / "centre-target", real / "centre-link");

    struct Case {
        const char* name;
        std::optional<std::string> centre;  // WRENLY_CENTRE_DIR; HOME is the linked home
        std::filesystem::path store;        // where the store lands
    };
    // Expected paths are given through the real directories. In the last case
    // links/home/user/centre-link passes two links, the home and the centre itself, and ends in
    // centre-target.
    const std::vector<Case> cases = {
        {"a linked home", (linkedHome / "user/centre").string(), real / "centre/centre.db"},
        {"a linked ~/.local/state", std::nullopt, real / "elsewhere/state/wrenly-notifier/centre.db"},
        {"a linked centre directory", (linkedHome / "user/centre-link").string(), real / "centre-target/centre.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment = sandbox.environment();
        // XDG_STATE_HOME would take precedence over HOME, so it is removed to let the case without
        // a centre directory reach ~/.local/state.
        environment.set("HOME", (linkedHome / "user").string()).unset("XDG_STATE_HOME");
        if (c.centre) {
            environment.set("WRENLY_CENTRE_DIR", *c.centre);
        } else {
            environment.unset("WRENLY_CENTRE_DIR");
        }
        RunResult delivered = run({notifierPath(), {"-message", c.name, "-group", "G"}, std::nullopt}, environment,
                                  StandardInput::terminal());
        ASSERT_EQ(delivered.status, 0) << describe(delivered);
        EXPECT_EQ(delivered.standardError, "");
        // symlink_status does not follow a link in the last component, so this fails if the store
        // itself is a link, which is_regular_file on the plain path would accept.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.store)));
        // Goes back in through the linked path, which shows that reading resolves to the same
        // store as delivery.
        RunResult listed = run({notifierPath(), {"-list", "G"}, std::nullopt}, environment, StandardInput::terminal());
        ASSERT_EQ(listed.status, 0) << describe(listed);
        EXPECT_NE(listed.standardOutput.find(c.name), std::string::npos) << listed.standardOutput;
        RunResult json = run({centrePath(), {"list"}, std::nullopt}, environment, StandardInput::nullDevice());
        ASSERT_EQ(json.status, 0) << describe(json);
        // All cases use group G, yet each has a store of its own, so the count stays at one.
        EXPECT_EQ(nlohmann::json::parse(json.standardOutput).size(), 1u);
    }
}

TEST_F(StoreFilesTest, LinkInPlaceOfAStoreFileIsRefusedAndItsTargetUntouched) {
    const std::filesystem::path centre = sandbox.centreDirectory();
    const std::filesystem::path victim = sandbox.directory() / "victim";
    const std::vector<std::string> files = {"centre.db", "centre.db-wal", "centre.db-shm"};
    const std::vector<std::vector<std::string>> launches = {{"-message", "m"}, {"-list", "ALL"}, {"-remove", "ALL"}};
    for (const std::string& file : files) {
        // Starts each round without the previous link; remove_all deletes a link itself and not
        // the file it points to.
        std::filesystem::remove_all(centre);
        ASSERT_EQ(sandbox.notifier({"-message", "before"}).status, 0);
        // Moves the content into centre.db before its companions are deleted. Their names have to
        // be free, because create_symlink fails on an existing path.
        executeSql(sandbox.storePath(), "PRAGMA wal_checkpoint(TRUNCATE)");
        std::filesystem::remove(centre / "centre.db-wal");
        std::filesystem::remove(centre / "centre.db-shm");
        // In the other two rounds the genuine store stays, so the link in place of the companion
        // is the only thing to refuse.
        if (file == "centre.db") std::filesystem::remove(sandbox.storePath());
        writeFile(victim, "another file of the user's\n");
        std::filesystem::create_symlink(victim, centre / file);
        for (const std::vector<std::string>& arguments : launches) {
            SCOPED_TRACE(file + " a link, " + arguments[0]);
            RunResult result = sandbox.notifier(arguments);
            EXPECT_EQ(result.status, 1) << describe(result);
            EXPECT_EQ(result.standardOutput, "");
            std::vector<std::string> entries = texts(result);
            ASSERT_EQ(entries.size(), 1u) << result.standardError;
            EXPECT_NE(entries[0].find("symbolic link"), std::string::npos) << entries[0];
            // Opening through the link could write to the target or truncate it, so its content is
            // compared after each launch.
            EXPECT_EQ(readFile(victim), "another file of the user's\n");
            // The link must survive as well: replacing it with a fresh store file would also leave
            // the target intact, but would not be a refusal.
            EXPECT_TRUE(std::filesystem::is_symlink(centre / file));
        }
        SCOPED_TRACE(file + " a link, wrenly-centre list");
        RunResult listed = sandbox.centre({"list"});
        EXPECT_EQ(listed.status, 1) << describe(listed);
        EXPECT_EQ(listed.standardOutput, "");
        EXPECT_EQ(readFile(victim), "another file of the user's\n");
    }
}

TEST_F(StoreFilesTest, CentreFoundOpenToOthersIsMadePrivateOnce) {
    ASSERT_EQ(sandbox.notifier({"-message", "m", "-group", "G"}).status, 0);
    const std::filesystem::path centre = sandbox.centreDirectory();
    struct Case {
        const char* name;
        // Appending "" to the centre's path gives the same directory with a trailing slash, so one
        // expression serves both kinds of entry.
        std::vector<std::string> files;    // relative to the centre; "" is the centre itself
        std::vector<std::string> entries;  // words of each log entry, in order
    };
    const std::vector<Case> cases = {
        {"a readable directory", {""}, {"centre directory"}},
        {"a readable store", {"centre.db"}, {"notification store"}},
        {"both", {"", "centre.db"}, {"centre directory", "notification store"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Adds read access for group and others: 0700 becomes 0755 for the directory and 0600
        // becomes 0644 for the store.
        for (const std::string& file : c.files) chmod((centre / file).c_str(), file.empty() ? 0755 : 0644);
        // Said once: the second run finds them private.
        for (const std::vector<std::string>& expected : {c.entries, std::vector<std::string>{}}) {
            RunResult result = sandbox.notifier({"-list", "G"});
            ASSERT_EQ(result.status, 0) << describe(result);
            // Loose permissions are corrected and not refused, so the listing still has to appear.
            EXPECT_NE(result.standardOutput, "");
            EXPECT_EQ(permissionsOf(centre), 0700u);
            EXPECT_EQ(permissionsOf(sandbox.storePath()), 0600u);
            for (const char* companion : {"centre.db-wal", "centre.db-shm"}) {
                // SQLite may remove these files when the last connection closes, so their absence
                // is no failure.
                if (std::filesystem::exists(centre / companion)) {
                    EXPECT_EQ(permissionsOf(centre / companion), 0600u) << companion;
                }
            }
            std::vector<std::string> entries = texts(result);
            // Stops before the loop, which uses one index for both lists. In the case "both" the
            // directory's entry has to come first and the store's second.
            ASSERT_EQ(entries.size(), expected.size()) << result.standardError;
            for (size_t index = 0; index < entries.size(); ++index) {
                EXPECT_NE(entries[index].find(expected[index]), std::string::npos) << entries[index];
                EXPECT_NE(entries[index].find("now private"), std::string::npos) << entries[index];
            }
        }
    }
}

}  // namespace
}  // namespace wrenly::test

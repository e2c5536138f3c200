// What reaches the disk: the common jobs on a store that exists make no fsync. SQLite syncs in
// WAL mode only at a checkpoint, which a size threshold makes rare (once in some 16 deliveries),
// and a run that closes the store leaves the WAL in place rather than checkpoint. The WAL stays
// small all the same: every run reads all of its current frames.

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/centre_json.hpp"
#include "tests/support/sqlite_file.hpp"

namespace wrenly::test {
namespace {

class StoreSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strace = findProgram("strace");
        if (!m_strace) GTEST_SKIP() << "strace is not installed (scripts/install-dependencies.sh --tests)";
        // The first delivery creates the store and its WAL, which syncs; the runs counted come after.
        sandbox.notifierSucceeding({"-message", "creates the store", "-group", "existing"});
    }

    // The fsync and fdatasync calls of one run of the tool, in any of its processes.
    std::vector<std::string> syncCalls(const std::vector<std::string>& arguments) {
        const std::filesystem::path trace = sandbox.directory() / "trace";
        std::vector<std::string> straceArguments = {"-f", "-e",           "trace=fsync,fdatasync",
                                                    "-o", trace.string(), notifierPath()};
        straceArguments.insert(straceArguments.end(), arguments.begin(), arguments.end());
        // LeakSanitizer cannot work under ptrace: a sanitizer build checks for leaks in the other tests.
        Environment environment = sandbox.environment();
        if (std::optional<std::string> options = environment.get("ASAN_OPTIONS")) {
            environment.set("ASAN_OPTIONS", *options + ":detect_leaks=0");
        }
        RunResult result =
            run({m_strace->string(), straceArguments, std::nullopt}, environment, StandardInput::terminal());
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        std::vector<std::string> calls;
        std::istringstream lines(readFile(trace));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) {
                calls.push_back(line);
            }
        }
        return calls;
    }

    Sandbox sandbox;
    std::optional<std::filesystem::path> m_strace;
};

TEST_F(StoreSyncTest, CommonJobsOnAnExistingStoreMakeNoSync) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"a delivery into a new group", {"-message", "new group", "-group", "new"}},
        {"a delivery that replaces its group's notification", {"-message", "replaces", "-group", "existing"}},
        {"a delivery without a group", {"-message", "no group"}},
        {"a listing", {"-list", "ALL"}},
        {"a removal", {"-remove", "new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls = syncCalls(c.arguments);
        EXPECT_TRUE(calls.empty()) << calls.size() << " calls, the first: " << (calls.empty() ? "" : calls.front());
    }
    // Each job was done all the same: the replaced and the removed notifications are gone.
    EXPECT_EQ(sandbox.listCentre().size(), 2u);
}

// Runs that each open the store alone, one after another, as deliveries from scripts do.
TEST_F(StoreSyncTest, TheWalStaysSmallOverManyDeliveries) {
    constexpr int kDeliveries = 150;  // several times what fills the WAL up to its threshold
    for (int index = 0; index < kDeliveries; ++index) {
        sandbox.notifierSucceeding(
            {"-message", "delivery " + std::to_string(index), "-group", "group " + std::to_string(index % 10)});
    }
    std::filesystem::path wal = sandbox.storePath().string() + "-wal";
    // 64 frames of a page and a header each, and the commit that passed them.
    EXPECT_LT(std::filesystem::file_size(wal), 1024u * 1024u);
    EXPECT_EQ(sandbox.listCentre().size(), 11u);  // and the one of SetUp
}

// A removal of many notifications writes a WAL of megabytes in one step; the WAL is started over
// and cut back once it is copied, not kept at that size for every later run to hold.
TEST_F(StoreSyncTest, AWalThatALargeRemovalLeftIsCutBack) {
    executeSql(sandbox.storePath(),
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
               "INSERT INTO notifications (sender, group_id, title, message, delivered_at) "
               "SELECT (SELECT sender FROM notifications LIMIT 1), 'bulk', 'Title', printf('message %d', i), "
               "1797440964000000 + i FROM n");
    sandbox.notifierSucceeding({"-remove", "bulk"});
    std::filesystem::path wal = sandbox.storePath().string() + "-wal";
    EXPECT_LE(std::filesystem::file_size(wal), 1024u * 1024u);
    sandbox.notifierSucceeding({"-message", "after the removal", "-group", "after"});
    EXPECT_EQ(sandbox.listCentre().size(), 2u);  // the one of SetUp and this one
}

}  // namespace
}  // namespace wrenly::test

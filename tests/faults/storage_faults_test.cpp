// A centre on storage that refuses writes: a full filesystem, a read-only directory, a read-only
// store. Each is made with a mount in a mount namespace of the test's own, which only root (as in
// CI) may make; elsewhere the tests are skipped with the reason.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "tests/support/private_mounts.hpp"
#include "tests/support/sqlite_file.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// The one log entry of a failed run; fails the test unless there is exactly one.
std::string onlyLogEntry(const RunResult& result) {
    std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
    EXPECT_TRUE(entries && entries->size() == 1) << result.standardError;
    return entries && !entries->empty() ? entries->front().text : "";
}

// Every file of the store with its bytes: all that the centre holds but the log, which takes the
// run's entries where no system logger answers.
std::map<std::string, std::string> centreFiles(const std::filesystem::path& centre) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(centre)) {
        if (entry.path().filename().string().starts_with("wrenly.log")) continue;
        files[entry.path().filename()] = readFile(entry.path());
    }
    return files;
}

class StorageFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::optional<std::string> reason = enterPrivateMounts()) GTEST_SKIP() << *reason;
    }

    Sandbox sandbox;
};

TEST_F(StorageFaultsTest, FullFilesystemFailsThePostAndKeepsTheCentre) {
    const std::filesystem::path small = sandbox.directory() / "small";
    std::filesystem::create_directories(small);
    ScopedMount filesystem("tmpfs", small, "tmpfs", 0, "size=1m,mode=0700");
    ASSERT_TRUE(filesystem.mounted()) << "tmpfs: " << filesystem.error();
    const std::filesystem::path centre = small / "centre";
    sandbox.environment().set("WRENLY_CENTRE_DIR", centre);
    for (const char* group : {"a", "b", "c"}) {
        sandbox.notifierSucceeding({"-message", std::string("before, in ") + group, "-group", group});
    }

    // Fill what is left of the filesystem.
    const std::filesystem::path filler = small / "filler";
    {
        int descriptor = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        const std::string block(4096, 'x');
        while (write(descriptor, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(descriptor);
    }
    // A message larger than anything the store can reuse, so that it needs new space; from
    // standard input, as no argument may be that long.
    const std::string large(300 * 1024, 'm');
    for (const char* group : {"d", "a"}) {
        SCOPED_TRACE(std::string("into group ") + group);
        RunResult result = sandbox.notifier({"-group", group}, StandardInput::bytes(large));
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, 1) << describe(result);
        std::string entry = onlyLogEntry(result);
        EXPECT_NE(entry.find((centre / "centre.db").string()), std::string::npos) << entry;
        EXPECT_EQ(result.standardOutput, "");
    }

    RunResult listed = sandbox.notifier({"-list", "ALL"});
    EXPECT_EQ(listed.status, 0) << describe(listed);
    for (const char* group : {"a", "b", "c"}) {
        EXPECT_NE(listed.standardOutput.find(std::string("before, in ") + group), std::string::npos)
            << listed.standardOutput;
    }
    EXPECT_EQ(listed.standardOutput.find(large), std::string::npos) << "a failed post left its notification";

    std::filesystem::remove(filler);
    RunResult posted = sandbox.notifier({"-group", "a"}, StandardInput::bytes(large));
    EXPECT_TRUE(posted.exited && posted.status == 0) << posted.standardError;
    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(stored[2]["message"] == large) << "once space is freed, the post is stored";
    EXPECT_EQ(querySql(centre / "centre.db", "PRAGMA integrity_check"), "ok");
}

TEST_F(StorageFaultsTest, ReadOnlyCentreOrStoreFailsTheRunAndLeavesTheFiles) {
    enum class ReadOnly { directory, store };
    struct Case {
        const char* name;
        ReadOnly part;
    };
    for (const Case& c :
         {Case{"a read-only centre directory", ReadOnly::directory}, Case{"a read-only store", ReadOnly::store}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(sandbox.centreDirectory());
        sandbox.notifierSucceeding({"-message", "kept", "-group", "G"});
        // A bind mount made read-only: as root, permission bits would not stop a write.
        const std::filesystem::path part =
            c.part == ReadOnly::directory ? sandbox.centreDirectory() : sandbox.storePath();
        ScopedMount bound(part, part, nullptr, MS_BIND, "");
        ASSERT_TRUE(bound.mounted()) << "bind mount: " << bound.error();
        ASSERT_TRUE(bound.remount(true, MS_BIND)) << std::strerror(errno);
        const std::map<std::string, std::string> before = centreFiles(sandbox.centreDirectory());

        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-message", "new", "-group", "G"},
              std::vector<std::string>{"-message", "new", "-group", "H"}, std::vector<std::string>{"-remove", "G"}}) {
            SCOPED_TRACE(arguments[0] + " " + arguments[arguments.size() - 1]);
            RunResult result = sandbox.notifier(arguments);
            ASSERT_TRUE(result.exited) << describe(result);
            EXPECT_EQ(result.status, 1) << describe(result);
            std::string entry = onlyLogEntry(result);
            EXPECT_NE(entry.find(part.string()), std::string::npos) << entry;
            EXPECT_EQ(result.standardOutput, "") << "no notice of a removal that did not happen";
            EXPECT_TRUE(centreFiles(sandbox.centreDirectory()) == before) << "a file of the centre changed";
        }
        RunResult removed = sandbox.centre({"remove", "G"});
        EXPECT_EQ(removed.status, 1) << describe(removed);
        EXPECT_EQ(removed.standardOutput, "");
        EXPECT_NE(removed.standardError.find(part.string()), std::string::npos) << removed.standardError;
        EXPECT_TRUE(centreFiles(sandbox.centreDirectory()) == before) << "a file of the centre changed";
        ASSERT_TRUE(bound.remount(false, MS_BIND));
        RunResult listed = sandbox.notifier({"-list", "G"});
        EXPECT_EQ(listed.status, 0) << describe(listed);
        EXPECT_NE(listed.standardOutput.find("\tkept\t"), std::string::npos) << listed.standardOutput;
    }
}

}  // namespace
}  // namespace wrenly::test

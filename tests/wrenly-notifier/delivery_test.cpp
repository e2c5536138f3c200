// Delivery: what the stored notification holds, and how a delivery replaces its group.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Runs the built notifier as a separate process against a sandbox, then reads the store back as
// JSON and compares it with what the options asked for, next to the run's status and output.
// Deliveries pile up within a test, so the order of the runs matters: a listing taken before a
// replacement holds the date and id that later checks need, and array positions follow the order
// of delivery.
constexpr const char* kNotice = "* Removing previously sent notification, which was sent on: ";

class DeliveryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, but the cases looped over inside one test
    // share this store.
    Sandbox sandbox;
};

TEST_F(DeliveryTest, StoredFieldsFollowTheOptions) {
    using json = nlohmann::ordered_json;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // A nullptr expects JSON null, which differs from an empty string: without -subtitle the
        // value is null, with an empty one it is "".
        json title, subtitle, sound, userInfo;
    };
    // No user info is written json::object() because {} would give null; a braced list of pairs
    // becomes an object. In the -open values a space turns into %20 while ?, = and & stay, and the
    // UTF-8 bytes C3 A9 turn into %C3%A9.
    const std::vector<Case> cases = {
        {"a message alone", {"-message", "m"}, "Wrenly", nullptr, nullptr, json::object()},
        {"sound default is the default sound", {"-message", "m", "-sound", "default"}, "Wrenly", nullptr,
         "message-new-instant", json::object()},
        {"other sound names pass unchanged", {"-message", "m", "-sound", "Default"}, "Wrenly", nullptr, "Default",
         json::object()},
        {"an unknown sound is not checked", {"-message", "m", "-sound", "no such sound"}, "Wrenly", nullptr,
         "no such sound", json::object()},
        {"an empty title stays empty", {"-message", "m", "-title", ""}, "", nullptr, nullptr, json::object()},
        {"title and subtitle", {"-message", "m", "-title", "T", "-subtitle", "S"}, "T", "S", nullptr,
         json::object()},
        {"an empty subtitle is a subtitle", {"-message", "m", "-subtitle", ""}, "Wrenly", "", nullptr,
         json::object()},
        {"every user-info key",
         {"-message", "m", "-activate", "org.example.App", "-group", "G", "-execute", "echo 'hi' > /dev/null",
          "-open", "https://example.org/a b?q=1&r=2"},
         "Wrenly",
         nullptr,
         nullptr,
         {{"bundleID", "org.example.App"},
          {"command", "echo 'hi' > /dev/null"},
          {"groupID", "G"},
          {"open", "https://example.org/a%20b?q=1&r=2"}}},
        {"empty option values are kept", {"-message", "m", "-group", "", "-activate", ""}, "Wrenly", nullptr,
         nullptr, {{"bundleID", ""}, {"groupID", ""}}},
        {"open escapes text outside ASCII per byte", {"-message", "m", "-open", "file:///tmp/caf\xc3\xa9"}, "Wrenly",
         nullptr, nullptr, {{"open", "file:///tmp/caf%C3%A9"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult result = sandbox.notifierSucceeding(c.arguments);
        EXPECT_EQ(result.standardOutput, "");
        json stored = sandbox.listCentre();
        ASSERT_EQ(stored.size(), 1u) << stored.dump();
        const json& notification = stored[0];
        EXPECT_EQ(notification["title"], c.title);
        EXPECT_EQ(notification["subtitle"], c.subtitle);
        EXPECT_EQ(notification["message"], "m");
        EXPECT_EQ(notification["sound"], c.sound);
        // Compared as JSON objects: exactly the keys that were given, whatever their order.
        EXPECT_EQ(nlohmann::json(notification["userInfo"]), nlohmann::json(c.userInfo));
        // Empties the store, so that the next case again finds exactly one notification, at index
        // 0, and replaces nothing.
        ASSERT_EQ(sandbox.notifier({"-remove", "ALL"}).status, 0);
    }
}

TEST_F(DeliveryTest, AGroupKeepsOnlyItsLatestNotification) {
    sandbox.notifierSucceeding({"-message", "no group"});
    sandbox.notifierSucceeding({"-message", "other group", "-group", "H"});
    RunResult first = sandbox.notifierSucceeding({"-message", "first", "-group", "G"});
    EXPECT_EQ(first.standardOutput, "") << "nothing of the group to replace yet";

    // Taken before the second delivery into G, since the replaced notification's date and id are
    // gone afterwards. Index 2 is the one in G.
    nlohmann::ordered_json before = sandbox.listCentre();
    ASSERT_EQ(before.size(), 3u);
    RunResult second = sandbox.notifierSucceeding({"-message", "second", "-group", "G"});
    EXPECT_EQ(second.standardOutput, kNotice + deliveryDateText(before[2]["deliveredAt"]) + "\n");

    nlohmann::ordered_json after = sandbox.listCentre();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0]["message"], "no group");
    EXPECT_EQ(after[1]["message"], "other group");
    EXPECT_EQ(after[2]["message"], "second");
    // A higher id shows that a new entry took the old one's place, rather than the old entry
    // getting new text.
    EXPECT_GT(after[2]["id"].get<std::int64_t>(), before[2]["id"].get<std::int64_t>());
}

TEST_F(DeliveryTest, DeliveringIntoAllReplacesEverything) {
    sandbox.notifierSucceeding({"-message", "one"});
    sandbox.notifierSucceeding({"-message", "two", "-group", "G"});
    sandbox.notifierSucceeding({"-message", "three", "-group", "H"});
    // ALL is selector and name at once: the three earlier notifications go, the one without a
    // group included, and the new one stores ALL as its group ID.
    RunResult result = sandbox.notifierSucceeding({"-message", "four", "-group", "ALL"});
    std::string notices = result.standardOutput;
    EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 3) << notices;
    nlohmann::ordered_json after = sandbox.listCentre();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["message"], "four");
    EXPECT_EQ(after[0]["userInfo"]["groupID"], "ALL");
}

TEST_F(DeliveryTest, IdentifiersAreNeverReused) {
    sandbox.notifierSucceeding({"-message", "one"});
    sandbox.notifierSucceeding({"-message", "two"});
    // Read before the removal, from the later delivery. An id formed as the highest stored one
    // plus one would start over in an empty store and fail the last check.
    std::int64_t highest = sandbox.listCentre()[1]["id"];
    ASSERT_EQ(sandbox.notifier({"-remove", "ALL"}).status, 0);
    sandbox.notifierSucceeding({"-message", "three"});
    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_GT(stored[0]["id"].get<std::int64_t>(), highest);
}

TEST_F(DeliveryTest, FileSizeLimitFailsTheWriteNotTheRun) {
    // A store well past what the shared-memory index needs, so that the limit can lie at the size
    // of its largest file: a step that writes more than that fails. (The log of writes is kept
    // between runs, so nothing is written after a run's commit.)
    for (int index = 0; index < 4; ++index) {
        // Each round needs a group of its own, or it would replace the one before. Together they
        // store 4 × 60,000 = 240,000 bytes of text, read from standard input.
        RunResult filled = sandbox.notifier({"-group", "fill " + std::to_string(index)},
                                            StandardInput::bytes(std::string(60'000, 'f')));
        ASSERT_TRUE(filled.exited && filled.status == 0) << describe(filled);
    }
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        size_t messageBytes;
        int status;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"the step writes past the limit: it is rolled back, the group's removal too",
         {"-group", "fill 0"},
         1'000'000,
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::ordered_json before = sandbox.listCentre();
        std::filesystem::path writeLog = sandbox.storePath().string() + "-wal";
        // The limit applies to each file by itself, so the larger size counts and not the sum.
        // file_size throws for a missing file, hence the check for the log.
        auto limit = std::max(std::filesystem::file_size(sandbox.storePath()),
                              std::filesystem::exists(writeLog) ? std::filesystem::file_size(writeLog) : 0);
        // prlimit takes its own option first, in bytes; what follows the program's path goes to
        // the notifier.
        std::vector<std::string> arguments = {"--fsize=" + std::to_string(limit), notifierPath()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string message(c.messageBytes, 'm');
        // prlimit sets the limit as `ulimit -f` does, then runs the tool.
        RunResult result =
            run({"/usr/bin/prlimit", arguments, std::nullopt}, sandbox.environment(), StandardInput::bytes(message));
        // Writing past the limit raises SIGXFSZ, which by default kills the process, so the run
        // must be seen to exit before its status means anything.
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.status, c.status) << describe(result);
        nlohmann::ordered_json after = sandbox.listCentre();
        if (c.delivered) {
            EXPECT_EQ(result.standardError, "");
            ASSERT_EQ(after.size(), before.size() + 1);
            EXPECT_EQ(after.back()["message"], message);
        } else {
            std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
            ASSERT_TRUE(entries.has_value()) << result.standardError;
            ASSERT_EQ(entries->size(), 1u) << result.standardError;
            EXPECT_NE(entries->front().text.find(sandbox.storePath().string()), std::string::npos)
                << entries->front().text;
            EXPECT_NE(entries->front().text.find(std::to_string(limit) + " bytes at most here (ulimit -f)"),
                      std::string::npos)
                << entries->front().text;
            // Whole listings are compared: the old "fill 0" notification must still be there, with
            // its id and date, although this delivery was to replace it.
            EXPECT_EQ(after, before);
        }
    }
}

}  // namespace
}  // namespace wrenly::test

// Runs killed with SIGKILL at any moment, as an out-of-memory killer, a closed session or a user's
// kill -9 ends them: the store stays sound, nothing a run reported is lost, and the tool works on.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/support/sqlite_file.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

enum class Operation { post, remove, list, click };

// One run of the tool against a group, and how it ended.
struct ToolRun {
    Operation operation;
    int group;
    bool killed = false;  // the signal ended it: it may or may not have done its work
    bool succeeded = false;
};

std::string groupName(int group) { return "group " + std::to_string(group); }
std::string messageOf(size_t run) { return "run " + std::to_string(run); }

TEST(KilledRunsTest, StoreStaysSoundAndKeepsWhatRunsReported) {
    constexpr size_t kRuns = 300;
    constexpr int kGroups = 4;
    Sandbox sandbox;
    // How long a run takes here, at its quickest (a sanitizer build takes several times as long,
    // and other tests may be running): the kills fall anywhere in a run, or just after it.
    auto runDuration = std::chrono::microseconds::max();
    for (int sample = 0; sample < 5; ++sample) {
        auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(sandbox.notifier({"-message", "the store exists", "-group", groupName(0)}).status, 0);
        runDuration =
            std::min(runDuration,
                     std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
    }

    std::mt19937 random(20261217);  // fixed, so that a failure can be run again
    std::vector<ToolRun> runs;
    for (size_t index = 0; index < kRuns; ++index) {
        ToolRun attempt{static_cast<Operation>(random() % 4), static_cast<int>(random() % kGroups)};
        Environment environment = sandbox.environment();
        std::vector<std::string> arguments;
        switch (attempt.operation) {
            case Operation::post:
                arguments = {"-message", messageOf(index), "-group", groupName(attempt.group)};
                break;
            case Operation::remove:
                arguments = {"-remove", groupName(attempt.group)};
                break;
            case Operation::list:
                arguments = {"-list", random() % 2 ? groupName(attempt.group) : "ALL"};
                break;
            case Operation::click: {
                // The run that a click starts: the tool with the notification's id in its environment.
                // A delivery under way is not there yet.
                std::optional<std::string> identifier =
                    querySql(sandbox.storePath(), "SELECT id FROM notifications WHERE group_id = '" +
                                                      groupName(attempt.group) + "' AND pending_since IS NULL");
                environment.set("WRENLY_ACTIVATED_NOTIFICATION", identifier.value_or("999999"));
                break;
            }
        }
        Process process =
            Process::start({notifierPath(), arguments, std::nullopt}, environment, StandardInput::terminal());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (runDuration.count() + 1)));
        kill(process.pid(), SIGKILL);
        RunResult result = process.finish();
        attempt.killed = !result.exited;
        attempt.succeeded = result.exited && result.status == 0;
        if (result.exited) {
            SCOPED_TRACE("run " + std::to_string(index));
            // A click on a notification that a removal took first ends with a failure; all else succeeds.
            if (attempt.operation != Operation::click) {
                EXPECT_EQ(result.status, 0) << describe(result);
            }
        }
        runs.push_back(attempt);
    }
    size_t killed = static_cast<size_t>(
        std::count_if(runs.begin(), runs.end(), [](const ToolRun& attempt) { return attempt.killed; }));
    EXPECT_GT(killed, kRuns / 10) << "the kills fell mostly after the runs ended: the test proves little";
    EXPECT_LT(killed, kRuns) << "every run was killed: none of them could show it kept its work";

    EXPECT_EQ(querySql(sandbox.storePath(), "PRAGMA integrity_check"), "ok");
    nlohmann::ordered_json stored = sandbox.listCentre();
    std::map<std::string, std::string> messageOfGroup;
    ASSERT_TRUE(stored.is_array()) << stored.dump(2);
    for (const auto& notification : stored) {
        std::string group = notification.value("/userInfo/groupID"_json_pointer, "");
        EXPECT_FALSE(messageOfGroup.contains(group)) << "two notifications in " << group << ": " << stored.dump(2);
        messageOfGroup[group] = notification.value("message", "");
    }
    // A group's last post that reported success is there, unless a later run on the group may have
    // replaced or removed it (a listing never does).
    for (int group = 0; group < kGroups; ++group) {
        SCOPED_TRACE(groupName(group));
        std::optional<size_t> lastPost;
        bool touchedSince = false;
        for (size_t index = 0; index < runs.size(); ++index) {
            const ToolRun& attempt = runs[index];
            if (attempt.group != group || attempt.operation == Operation::list) continue;
            if (attempt.operation == Operation::post && attempt.succeeded) {
                lastPost = index;
                touchedSince = false;
            } else if (attempt.killed || attempt.succeeded) {
                touchedSince = true;
            }
        }
        if (lastPost && !touchedSince) {
            auto found = messageOfGroup.find(groupName(group));
            ASSERT_NE(found, messageOfGroup.end()) << "the reported delivery of " << messageOf(*lastPost) << " is lost";
            EXPECT_EQ(found->second, messageOf(*lastPost));
        }
    }
    // Whatever is stored came from a post that succeeded or was killed, never one that failed.
    std::set<std::string> possible = {"the store exists"};
    for (size_t index = 0; index < runs.size(); ++index) {
        if (runs[index].operation == Operation::post && (runs[index].succeeded || runs[index].killed)) {
            possible.insert(messageOf(index));
        }
    }
    for (const auto& [group, message] : messageOfGroup) EXPECT_TRUE(possible.contains(message)) << message;

    // And the tool works on.
    sandbox.notifierSucceeding({"-message", "after the kills", "-group", "after"});
    RunResult listed = sandbox.notifier({"-list", "after"});
    EXPECT_EQ(listed.status, 0) << describe(listed);
    EXPECT_NE(listed.standardOutput.find("after the kills"), std::string::npos) << listed.standardOutput;
    RunResult removed = sandbox.notifier({"-remove", "ALL"});
    EXPECT_EQ(removed.status, 0) << describe(removed);
    EXPECT_TRUE(sandbox.listCentre().empty());
}

}  // namespace
}  // namespace wrenly::test

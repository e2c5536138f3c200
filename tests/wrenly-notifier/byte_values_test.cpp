// Arguments are bytes on Linux: values that are not UTF-8 keep their exact bytes from the
// command line to the store, in -list, in the match of a group, and in what a click runs.

#include <gtest/gtest.h>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// "café" in Latin-1, as a file name on an older system may be spelled.
const std::string kLatin1Cafe = "caf\xe9";

// The form in which the centre's JSON shows a text that is not UTF-8: an array of numbers. The
// cast matters where char is signed, as the byte e9 would otherwise become -23; "caf\xe9" gives
// [99, 97, 102, 233].
nlohmann::json bytesOf(const std::string& value) {
    nlohmann::json bytes = nlohmann::json::array();
    for (char byte : value) bytes.push_back(static_cast<unsigned char>(byte));
    return bytes;
}

// Values go in through the command line and are checked in the JSON listing, in the tool's own
// output and in a file that a clicked command writes. Expectations use bytesOf for text that is
// not UTF-8 and a plain string for text that is.
class ByteValuesTest : public ::testing::Test {
protected:
    Sandbox sandbox;
};

TEST_F(ByteValuesTest, ClickRunsTheCommandWithItsExactBytes) {
    const std::filesystem::path marker = sandbox.directory() / "marker";
    // The single quotes make the shell pass the odd byte through unchanged, and the marker file
    // then records what the command really received.
    const std::string command = "printf '%s' '" + kLatin1Cafe + ".txt' > '" + marker.string() + "'";
    RunResult delivered = sandbox.notifier({"-message", "m", "-execute", command, "-activate", kLatin1Cafe});
    ASSERT_EQ(delivered.status, 0) << describe(delivered);

    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 1u);
    // The listing keeps its key order in another JSON type than bytesOf returns, so it is
    // converted before the comparison.
    EXPECT_EQ(nlohmann::json(stored[0]["userInfo"]["command"]), bytesOf(command));
    EXPECT_EQ(nlohmann::json(stored[0]["userInfo"]["bundleID"]), bytesOf(kLatin1Cafe));

    RunResult clicked = sandbox.centre({"click", std::to_string(stored[0]["id"].get<std::int64_t>())});
    // The same Latin-1 value is given as the application to activate. That fails and sets the
    // status to 1, yet the command still has to run, as the marker shows next.
    EXPECT_EQ(clicked.status, 1) << "no application has that id: " << describe(clicked);
    EXPECT_TRUE(readFile(marker) == kLatin1Cafe + ".txt") << readFile(marker);
}

// Three groups that differ in their bytes alone. If the store or the match replaced invalid bytes,
// the first and the third would become one group.
TEST_F(ByteValuesTest, GroupIsListedMatchedAndRemovedByItsExactBytes) {
    const std::string utf8Cafe = "caf\xc3\xa9";
    const std::string replaced = "caf\xef\xbf\xbd";  // what a conversion to text would make of it
    ASSERT_EQ(sandbox.notifier({"-message", "latin-1", "-group", kLatin1Cafe}).status, 0);
    ASSERT_EQ(sandbox.notifier({"-message", "utf-8", "-group", utf8Cafe}).status, 0);
    ASSERT_EQ(sandbox.notifier({"-message", "replaced", "-group", replaced}).status, 0);

    nlohmann::ordered_json stored = sandbox.listCentre();
    ASSERT_EQ(stored.size(), 3u);
    // Of the three, this group alone is not valid UTF-8, so it is listed as an array and the other
    // two as strings.
    EXPECT_EQ(nlohmann::json(stored[0]["userInfo"]["groupID"]), bytesOf(kLatin1Cafe));
    EXPECT_EQ(stored[1]["userInfo"]["groupID"], utf8Cafe);
    EXPECT_EQ(stored[2]["userInfo"]["groupID"], replaced);

    struct Case {
        std::string group;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{kLatin1Cafe, "latin-1"}, {utf8Cafe, "utf-8"}, {replaced, "replaced"}}) {
        SCOPED_TRACE(c.message);
        RunResult listed = sandbox.notifier({"-list", c.group});
        ASSERT_EQ(listed.status, 0) << describe(listed);
        EXPECT_EQ(listed.standardOutput.find("GroupID\t"), 0u) << listed.standardOutput;
        // The leading newline ties the match to the start of a row, and the tab after the message
        // to its end, so a longer group or message cannot pass. Wrenly is the title used when none
        // is given.
        EXPECT_NE(listed.standardOutput.find("\n" + c.group + "\tWrenly\t(null)\t" + c.message + "\t"),
                  std::string::npos)
            << listed.standardOutput;
        // Two newlines are the header and one row.
        EXPECT_EQ(std::count(listed.standardOutput.begin(), listed.standardOutput.end(), '\n'), 2)
            << "exactly the group's notification";
    }

    // A match made on converted text would take the group named replaced along with this one.
    RunResult removed = sandbox.notifier({"-remove", kLatin1Cafe});
    ASSERT_EQ(removed.status, 0) << describe(removed);
    nlohmann::ordered_json left = sandbox.listCentre();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["message"], "utf-8");
    EXPECT_EQ(left[1]["message"], "replaced");
}

TEST_F(ByteValuesTest, CentreListingShowsEveryTextThatIsNotUtf8AsItsBytes) {
    ASSERT_EQ(sandbox
                  .notifier({"-message", "m " + kLatin1Cafe, "-title", "t " + kLatin1Cafe, "-subtitle",
                             "s " + kLatin1Cafe, "-sound", kLatin1Cafe, "-sender", "org.example." + kLatin1Cafe})
                  .status,
              0);
    RunResult result = sandbox.centre({"list"});
    ASSERT_EQ(result.status, 0) << describe(result);
    // Checked before parsing, because parse throws on invalid input, and this library rejects
    // strings that are not UTF-8.
    ASSERT_TRUE(nlohmann::json::accept(result.standardOutput)) << "valid JSON, and so valid UTF-8";
    nlohmann::json notification = nlohmann::json::parse(result.standardOutput).at(0);
    // The whole value turns into an array, its ASCII part included: this one begins with 109 and
    // 32 for "m ".
    EXPECT_EQ(notification["message"], bytesOf("m " + kLatin1Cafe));
    EXPECT_EQ(notification["title"], bytesOf("t " + kLatin1Cafe));
    EXPECT_EQ(notification["subtitle"], bytesOf("s " + kLatin1Cafe));
    EXPECT_EQ(notification["sound"], bytesOf(kLatin1Cafe));
    EXPECT_EQ(notification["sender"], bytesOf("org.example." + kLatin1Cafe));
}

}  // namespace
}  // namespace wrenly::test

// The bash completion, driven as bash drives it: COMP_WORDS and COMP_CWORD set, the completion
// function called, COMPREPLY read back. The values come from the built wrenly-centre on PATH and
// the sandbox's centre and XDG directories.

#include <gtest/gtest.h>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

// Sources the completion, completes the words given as arguments (the last one the word under
// the cursor) on the command line given before them (the words joined by blanks when it is
// empty), and prints COMPREPLY one a line.
constexpr const char* kDriver = R"(source "$1" || exit 3
COMP_LINE=$2
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE=${COMP_LINE:-$*}
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
function=_${COMP_WORDS[0]##*/}
"${function//-/_}" || exit 4
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
)";

class BashCompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<std::filesystem::path> bash = findProgram("bash");
        if (!bash) GTEST_SKIP() << "bash is not installed";
        m_bash = *bash;
        std::filesystem::path builtPrograms = std::filesystem::path(centrePath()).parent_path();
        sandbox.environment().set("PATH", builtPrograms.string() + ":/usr/local/bin:/usr/bin:/bin");
    }

    void post(const std::vector<std::vector<std::string>>& runs) {
        for (const std::vector<std::string>& arguments : runs) {
            RunResult posted = sandbox.notifier(arguments);
            ASSERT_EQ(posted.status, 0) << describe(posted);
        }
    }

    /// What bash offers for the words, one a line. `line` is the command line that readline split
    /// into them, when it is not the words joined by blanks.
    std::string complete(const std::vector<std::string>& words, const std::string& line = "") {
        std::vector<std::string> arguments = {"--norc", "--noprofile",          "-c", kDriver,
                                              "bash",   WRENLY_BASH_COMPLETION, line};
        arguments.insert(arguments.end(), words.begin(), words.end());
        RunResult completed =
            run({m_bash, arguments, std::nullopt}, sandbox.environment(), StandardInput::nullDevice());
        EXPECT_TRUE(completed.exited && completed.status == 0) << describe(completed);
        EXPECT_EQ(completed.standardError, "");
        return completed.standardOutput;
    }

    Sandbox sandbox;
    std::filesystem::path m_bash;
};

TEST_F(BashCompletionTest, CompletesAnOptionAndThenTheStoredGroups) {
    EXPECT_EQ(complete({"wrenly-notifier", "-li"}), "-list\n");
    EXPECT_EQ(complete({"wrenly-notifier", "-list", ""}), "ALL\n") << "an empty centre has no groups";

    ASSERT_NO_FATAL_FAILURE(post({{"-message", "1", "-group", "build"},
                                  {"-message", "2", "-group", "deploy"},
                                  {"-message", "3", "-group", "mail", "-sender", "org.example.Mail"},
                                  {"-message", "4"}}));
    struct Case {
        std::vector<std::string> words;
        std::string offered;
    };
    const std::vector<Case> cases = {
        {{"wrenly-notifier", "-list", ""}, "ALL\nbuild\ndeploy\n"},
        {{"wrenly-notifier", "-list", "d"}, "deploy\n"},
        {{"wrenly-notifier", "-remove", ""}, "ALL\nbuild\ndeploy\n"},
        // -remove acts as the -sender application, and so does its completion.
        {{"wrenly-notifier", "-sender", "org.example.Mail", "-remove", ""}, "ALL\nmail\n"},
        {{"wrenly-notifier", "-message", "x", "-group", "b"}, "build\n"},
        {{"wrenly-notifier", "-message", ""}, ""},
        {{"wrenly-notifier", "-message", "x", "-ti"}, "-title\n-timeout\n"},
        {{"wrenly-notifier", "-message", "x", "-urgency", ""}, "low\nnormal\ncritical\n"},
        {{"wrenly-notifier", "-message", "x", "-actions", ""}, ""},
        {{"wrenly-centre", "w"}, "watch\n"},
        {{"wrenly-centre", "re"}, "remove\n"},
        {{"wrenly-centre", "--v"}, "--version\n"},
        {{"wrenly-centre", "list", "--group", ""}, "build\ndeploy\nmail\n"},
        {{"wrenly-centre", "list", "--g"}, "--group\n--groups\n"},
        {{"wrenly-centre", "remove", ""}, "ALL\nbuild\ndeploy\n"},
        {{"wrenly-centre", "remove", "--sender", "org.example.Mail", ""}, "ALL\nmail\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.words));
        EXPECT_EQ(complete(row.words), row.offered);
    }

    std::string identifiers;
    for (const auto& notification : sandbox.listCentre()) {
        identifiers += std::to_string(notification["id"].get<std::int64_t>()) + "\n";
    }
    EXPECT_EQ(complete({"wrenly-centre", "click", ""}), identifiers);
}

// Readline splits words at a colon (COMP_WORDBREAKS), and replaces only what follows the last one:
// a group id with colons is offered whole, less what comes before that part. `wrenly-centre
// --sender` offers the senders whose notifications are in the centre; -icon, file names.
TEST_F(BashCompletionTest, CompletesGroupIdsWithColonsSendersInTheCentreAndIconFiles) {
    ASSERT_NO_FATAL_FAILURE(post({{"-message", "1", "-group", "build:main"},
                                  {"-message", "2", "-group", "build:next:1"},
                                  {"-message", "3", "-group", "mail", "-sender", "org.example.Mail"}}));
    const std::filesystem::path icons = sandbox.directory() / "icons";
    std::filesystem::create_directories(icons / "bright");
    writeFile(icons / "build.png", "");
    writeFile(icons / "other.svg", "");
    struct Case {
        std::string line;
        std::vector<std::string> words;  // as readline splits the line
        std::string offered;
    };
    const std::vector<Case> cases = {
        {"wrenly-notifier -list bu", {"wrenly-notifier", "-list", "bu"}, "build:main\nbuild:next:1\n"},
        {"wrenly-notifier -list build:", {"wrenly-notifier", "-list", "build", ":"}, "main\nnext:1\n"},
        {"wrenly-notifier -list build:n", {"wrenly-notifier", "-list", "build", ":", "n"}, "next:1\n"},
        {"wrenly-notifier -list build:next:", {"wrenly-notifier", "-list", "build", ":", "next", ":"}, "1\n"},
        {"wrenly-centre remove build:m", {"wrenly-centre", "remove", "build", ":", "m"}, "main\n"},
        {"wrenly-centre list --group build:m", {"wrenly-centre", "list", "--group", "build", ":", "m"}, "main\n"},
        {"wrenly-centre list --sender ",
         {"wrenly-centre", "list", "--sender", ""},
         "org.example.Mail\norg.wrenly.notifier\n"},
        {"wrenly-centre remove --sender org.example.",
         {"wrenly-centre", "remove", "--sender", "org.example."},
         "org.example.Mail\n"},
        {"",
         {"wrenly-notifier", "-message", "x", "-icon", icons.string() + "/b"},
         icons.string() + "/bright\n" + icons.string() + "/build.png\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.line.empty() ? ::testing::PrintToString(row.words) : row.line);
        EXPECT_EQ(complete(row.words, row.line), row.offered);
    }
}

// A group id is data: the completion offers it quoted for the shell and never runs what it says.
TEST_F(BashCompletionTest, GroupIdsAreQuotedAndNeverRun) {
    std::filesystem::path marker = sandbox.directory() / "ran";
    const std::string group = "$(touch " + marker.string() + ") `touch " + marker.string() + "` two words";
    ASSERT_NO_FATAL_FAILURE(post({{"-message", "1", "-group", group}}));
    std::string offered = complete({"wrenly-notifier", "-list", "$"});
    EXPECT_FALSE(std::filesystem::exists(marker));
    RunResult unquoted =
        run({m_bash,
             {"--norc", "--noprofile", "-c", "eval \"printf '%s' $1\"", "bash", offered.substr(0, offered.size() - 1)},
             std::nullopt},
            sandbox.environment(), StandardInput::nullDevice());
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(unquoted.standardOutput, group) << "offered: " << offered;
}

TEST_F(BashCompletionTest, OffersDesktopEntriesAndSounds) {
    std::filesystem::path dataHome = sandbox.directory() / "xdg/data";
    std::filesystem::path dataDirectory = sandbox.directory() / "xdg/data-dirs";
    for (const std::filesystem::path& file :
         {dataHome / "applications/org.example.Editor.desktop", dataHome / "applications/kde4/viewer.desktop",
          dataDirectory / "applications/org.example.Editor.desktop",
          dataDirectory / "applications/org.example.Mail.desktop", dataDirectory / "applications/notes.txt",
          dataDirectory / "sounds/freedesktop/stereo/bell.oga",
          dataDirectory / "sounds/freedesktop/stereo/complete.ogg", dataHome / "sounds/mine/stereo/bell.wav"}) {
        std::filesystem::create_directories(file.parent_path());
        writeFile(file, "");
    }
    struct Case {
        std::vector<std::string> words;
        std::string offered;
    };
    const std::vector<Case> cases = {
        {{"wrenly-notifier", "-activate", ""}, "kde4-viewer\norg.example.Editor\norg.example.Mail\n"},
        {{"wrenly-notifier", "-sender", "org.example.M"}, "org.example.Mail\n"},
        {{"wrenly-notifier", "-sound", ""}, "bell\ncomplete\ndefault\n"},
        {{"wrenly-notifier", "-sound", "d"}, "default\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.words));
        EXPECT_EQ(complete(row.words), row.offered);
    }
}

}  // namespace
}  // namespace wrenly::test

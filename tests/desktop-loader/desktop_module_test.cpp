// The desktop module: loaded by the runs that reach the desktop, and by no other, so that the
// runs that stay in the centre never pay for GIO's start-up.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "desktop-loader/desktop_module_interface.h"
#include "tests/support/test_support.hpp"

namespace wrenly::test {
namespace {

class DesktopModuleTest : public ::testing::Test {
protected:
    // The dynamic loader's record of the files that the run loaded.
    std::string loadedFiles(const std::vector<std::string>& arguments, Environment environment, RunResult& result,
                            const std::string& program = notifierPath()) {
        const std::filesystem::path records = sandbox.directory() / "loader";
        std::filesystem::remove_all(records);
        std::filesystem::create_directories(records);
        environment.set("LD_DEBUG", "files").set("LD_DEBUG_OUTPUT", (records / "files").string());
        result = run({program, arguments, std::nullopt}, environment, StandardInput::terminal());
        std::string loaded;
        for (const auto& record : std::filesystem::directory_iterator(records)) loaded += readFile(record.path());
        return loaded;
    }

    // A run that would present on a desktop whose bus cannot be reached: where the desktop is
    // welcome but not required, it keeps the notification in the centre and says nothing of it.
    RunResult presentWith(const std::filesystem::path& program, std::string& loaded) {
        Environment environment = sandbox.environment();
        environment.unset("WRENLY_PRESENTER");
        environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sandbox.directory() / "no-bus").string());
        RunResult result;
        const std::filesystem::path records = sandbox.directory() / "loader";
        std::filesystem::remove_all(records);
        std::filesystem::create_directories(records);
        environment.set("LD_DEBUG", "files").set("LD_DEBUG_OUTPUT", (records / "files").string());
        result = run({program, {"-message", "presented"}, std::nullopt}, environment, StandardInput::terminal());
        loaded.clear();
        for (const auto& record : std::filesystem::directory_iterator(records)) loaded += readFile(record.path());
        return result;
    }

    // A copy of the built tool in PREFIX/bin and of MODULE in PREFIX/lib/wrenly-notifier (with the
    // static tool's wrenly-notifier-session, unless `withSession` is false), with the module's path
    // recorded in each program as an install into PREFIX records it.
    std::filesystem::path installCopy(const std::filesystem::path& prefix,
                                      const std::filesystem::path& module = WRENLY_BUILT_MODULE,
                                      bool withSession = true) {
        std::filesystem::create_directories(prefix / "bin");
        std::filesystem::create_directories(prefix / "lib/wrenly-notifier");
        std::vector<std::filesystem::path> programs = {prefix / "bin/wrenly-notifier"};
        std::filesystem::copy_file(notifierPath(), programs.back());
        if (kStaticTool && withSession) {
            programs.push_back(prefix / "lib/wrenly-notifier/wrenly-notifier-session");
            std::filesystem::copy_file(WRENLY_BUILT_NOTIFIER_SESSION_PROGRAM, programs.back());
        }
        std::filesystem::copy_file(module, prefix / "lib/wrenly-notifier/desktop.so");
        for (const std::filesystem::path& program : programs) {
            RunResult recorded = recordModulePath(program, prefix);
            EXPECT_TRUE(recorded.exited && recorded.status == 0) << describe(recorded);
        }
        return prefix / "bin/wrenly-notifier";
    }

    // Records in `program` the module PREFIX/lib/wrenly-notifier/desktop.so, as an install into
    // PREFIX does.
    RunResult recordModulePath(const std::filesystem::path& program, const std::filesystem::path& prefix) {
        return run({WRENLY_RECORD_MODULE_PATH,
                    {program.string(), (prefix / "lib/wrenly-notifier/desktop.so").string()},
                    std::nullopt},
                   sandbox.environment(), StandardInput::nullDevice());
    }

    Sandbox sandbox;
};

// The old fault: a build tree made with `cmake -B /tmp/xyz/build` looked for its module in
// /tmp/xyz/lib, where any local user may create one. A program runs only the module whose
// path it carries, and a copy of the build tree's carries the build tree's.
TEST_F(DesktopModuleTest, ABuildTreeNeverLoadsAModuleAboveIt) {
    const std::filesystem::path tree = sandbox.directory() / "xyz";
    const std::filesystem::path planted = tree / "lib/wrenly-notifier/desktop.so";
    for (const std::filesystem::path& module : {planted, tree / "build/lib/wrenly-notifier/desktop.so"}) {
        std::filesystem::create_directories(module.parent_path());
        std::filesystem::copy_file(WRENLY_BUILT_MODULE, module);
    }
    std::filesystem::copy_file(notifierPath(), tree / "build/wrenly-notifier");

    std::string loaded;
    RunResult result = presentWith(tree / "build/wrenly-notifier", loaded);
    EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
    EXPECT_EQ(loaded.find(planted.string()), std::string::npos) << loaded;
    EXPECT_NE(loaded.find(WRENLY_BUILT_MODULE), std::string::npos) << loaded;
}

// Whoever can replace the module, or a directory on its way from /, could run code as the user:
// such a module is refused with one log entry that says which part and why, and the delivery is
// kept in the centre alone, as where no desktop can be reached. The sandbox lies in /tmp, owned by root and writable by
// all with the sticky bit: others may add entries there, but not replace ours.
TEST_F(DesktopModuleTest, TheModuleIsLoadedOnlyWhereNoOtherUserCanReplaceIt) {
    constexpr uid_t kNobody = 65534;
    const bool asRoot = geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& prefix)> change;
        const char* refusal;  // what the log entry says of it; null when the module is loaded
        bool needsRoot;
        // Whether it also stands in the way of the static tool's wrenly-notifier-session, which
        // lies beside the module: the static tool then refuses to run that, and says so.
        bool onTheSessionsWay;
    };
    auto chmodding = [](const char* path, mode_t mode) {
        return [=](const std::filesystem::path& prefix) { ASSERT_EQ(chmod((prefix / path).c_str(), mode), 0); };
    };
    const std::vector<Case> cases = {
        {"private all the way", [](const std::filesystem::path&) {}, nullptr, false, false},
        {"its directory writable by others", chmodding("lib/wrenly-notifier", 0757),
         "lib/wrenly-notifier is writable by others", false, true},
        {"a directory above writable by the group", chmodding("lib", 0775), "lib is writable by others", false, true},
        {"the module writable by others", chmodding("lib/wrenly-notifier/desktop.so", 0757),
         "lib/wrenly-notifier/desktop.so is writable by others", false, false},
        {"a directory writable by all with the sticky bit", chmodding("lib", 01777), nullptr, false, false},
        {"the module of another user",
         [&](const std::filesystem::path& prefix) {
             ASSERT_EQ(chown((prefix / "lib/wrenly-notifier/desktop.so").c_str(), kNobody, kNobody), 0);
         },
         "lib/wrenly-notifier/desktop.so belongs to another user (uid 65534)", true, false},
        {"a sticky directory of another user",
         [&](const std::filesystem::path& prefix) {
             ASSERT_EQ(chown((prefix / "lib").c_str(), kNobody, kNobody), 0);
             ASSERT_EQ(chmod((prefix / "lib").c_str(), 01777), 0);
         },
         "lib belongs to another user (uid 65534)", true, true},
    };
    int index = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !asRoot) continue;
        const std::filesystem::path prefix = sandbox.directory() / ("prefix-" + std::to_string(index++));
        std::filesystem::path program = installCopy(prefix);
        ASSERT_NO_FATAL_FAILURE(row.change(prefix));

        std::string loaded;
        RunResult result = presentWith(program, loaded);
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
        ASSERT_TRUE(entries) << describe(result);
        const std::string module = (prefix / "lib/wrenly-notifier/desktop.so").string();
        if (row.refusal == nullptr) {
            EXPECT_NE(loaded.find(module), std::string::npos) << loaded;
            EXPECT_TRUE(entries->empty()) << describe(result);
        } else {
            EXPECT_EQ(loaded.find(module), std::string::npos) << loaded;
            ASSERT_EQ(entries->size(), 1u) << describe(result);
            const std::string refused =
                kStaticTool && row.onTheSessionsWay
                    ? "Cannot run " + (prefix / "lib/wrenly-notifier/wrenly-notifier-session").string()
                    : "Cannot load the desktop module " + module;
            const std::string expected = refused + ": " + prefix.string() + "/" + row.refusal;
            EXPECT_EQ(entries->front().text.substr(0, expected.size()), expected) << describe(result);
        }
    }
    if (!asRoot) GTEST_SKIP() << "not root: the cases of files of another user were not tried";
}

// A tool calls nothing of a module of another build: it refuses it with one log entry, and keeps
// the delivery in the centre alone, as where no desktop can be reached.
TEST_F(DesktopModuleTest, AModuleOfAnotherBuildIsRefused) {
    std::filesystem::path program = installCopy(sandbox.directory() / "prefix", WRENLY_MODULE_OF_ANOTHER_BUILD);
    std::string loaded;
    RunResult result = presentWith(program, loaded);
    EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
    std::optional<std::vector<LogEntry>> entries = parseLogEntries(result.standardError);
    ASSERT_TRUE(entries) << describe(result);
    ASSERT_EQ(entries->size(), 1u) << describe(result);
    const std::string size = std::to_string(sizeof(wrenly_desktop_module_functions));
    EXPECT_EQ(
        entries->front().text,
        "Cannot load the desktop module " + (sandbox.directory() / "prefix/lib/wrenly-notifier/desktop.so").string() +
            ": it is of another build, with interface version " + std::to_string(WRENLY_DESKTOP_MODULE_VERSION + 1) +
            " and a table of " + size + " bytes where this program takes " +
            std::to_string(WRENLY_DESKTOP_MODULE_VERSION) + " and " + size + " (reinstall wrenly-notifier)");
    RunResult listed = sandbox.notifierSucceeding({"-list", "ALL"});
    EXPECT_NE(listed.standardOutput.find("presented"), std::string::npos) << describe(listed);
}

TEST_F(DesktopModuleTest, RunsThatStayInTheCentreLoadNeitherTheModuleNorGio) {
    sandbox.notifierSucceeding({"-message", "stored", "-group", "G"});
    Environment withoutBus = sandbox.environment();
    withoutBus.unset("WRENLY_PRESENTER");  // a desktop is welcome, and there is no bus
    struct Case {
        std::vector<std::string> arguments;
        const Environment& environment;
    };
    const std::vector<Case> cases = {
        {{"-message", "an embedded delivery", "-group", "G"}, sandbox.environment()},
        {{"-message", "a delivery without a bus", "-group", "G"}, withoutBus},
        {{"-list", "ALL"}, sandbox.environment()},
        {{"-remove", "G"}, sandbox.environment()},
        {{"-help"}, sandbox.environment()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1 % c.arguments.size()]);
        RunResult result;
        std::string loaded = loadedFiles(c.arguments, c.environment, result);
        EXPECT_TRUE(result.exited) << describe(result);
        if (kStaticTool) {
            // No dynamic loader runs at all: the static tool did it alone, and became no other program.
            EXPECT_EQ(loaded, "") << "the run loaded libraries, so it became wrenly-notifier-session";
            continue;
        }
        // GLib: the one library that every run of the tool loads.
        ASSERT_NE(loaded.find("libglib-2.0"), std::string::npos) << "the loader recorded nothing:\n" << loaded;
        EXPECT_EQ(loaded.find("desktop.so"), std::string::npos) << loaded;
        EXPECT_EQ(loaded.find("libgio-2.0"), std::string::npos) << loaded;
    }
}

// The static tool without its wrenly-notifier-session (a broken install) does what the runs do
// whose module is missing: a delivery where the desktop is welcome stays in the centre, silently;
// one that requires the desktop fails, saying what is missing.
TEST_F(DesktopModuleTest, AStaticToolWithoutItsSessionProgramGoesOnWithoutTheDesktop) {
    if (!kStaticTool) GTEST_SKIP() << "the tool is not built static";
    const std::filesystem::path prefix = sandbox.directory() / "prefix";
    const std::filesystem::path program = installCopy(prefix, WRENLY_BUILT_MODULE, false);
    std::string loaded;
    RunResult welcome = presentWith(program, loaded);
    EXPECT_TRUE(welcome.exited && welcome.status == 0) << describe(welcome);
    std::optional<std::vector<LogEntry>> entries = parseLogEntries(welcome.standardError);
    ASSERT_TRUE(entries) << describe(welcome);
    EXPECT_TRUE(entries->empty()) << describe(welcome);
    EXPECT_EQ(loaded, "");
    EXPECT_NE(sandbox.notifierSucceeding({"-list", "ALL"}).standardOutput.find("presented"), std::string::npos);

    Environment required = sandbox.environment();
    required.set("WRENLY_PRESENTER", "freedesktop")
        .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sandbox.directory() / "no-bus").string());
    RunResult failed = run({program, {"-message", "required"}, std::nullopt}, required, StandardInput::terminal());
    EXPECT_TRUE(failed.exited && failed.status == 1) << describe(failed);
    EXPECT_NE(failed.standardError.find("cannot run " + (prefix / "lib/wrenly-notifier/wrenly-notifier-session").string() +
                                        ": No such file or directory (reinstall wrenly-notifier)"),
              std::string::npos)
        << describe(failed);
}

// wrenly-centre's commands on the store alone load neither GIO nor the agent's libraries; the
// others run in wrenly-centre-session, which loads them.
TEST_F(DesktopModuleTest, WrenlyCentreListsAndRemovesWithoutTheDesktopsLibraries) {
    sandbox.notifierSucceeding({"-message", "stored", "-group", "G"});
    Environment withoutBus = sandbox.environment();
    withoutBus.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sandbox.directory() / "no-bus").string());
    struct Case {
        std::vector<std::string> arguments;
        bool desktopLibraries;
    };
    const std::vector<Case> cases = {
        {{"list"}, false}, {{"list", "--groups"}, false}, {{"remove", "G"}, false}, {{"--help"}, false},
        {{"watch"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        RunResult result;
        std::string loaded = loadedFiles(c.arguments, withoutBus, result, centrePath());
        EXPECT_TRUE(result.exited) << describe(result);
        ASSERT_NE(loaded.find("libglib-2.0"), std::string::npos) << "the loader recorded nothing:\n" << loaded;
        for (const char* library : {"libgio-2.0", "libmosquitto", "libcanberra", "libjson-glib"}) {
            EXPECT_EQ(loaded.find(library) != std::string::npos, c.desktopLibraries) << library << "\n" << loaded;
        }
    }
}

// wrenly-centre runs for its session's commands only the wrenly-centre-session beside the module
// whose path it carries, and only where no other user can replace it, as with the module.
TEST_F(DesktopModuleTest, WrenlyCentreRunsOnlyATrustedSessionProgramBesideItsModule) {
    struct Case {
        const char* name;
        bool placed;
        mode_t directoryMode;
        std::string said;  // what standard error starts with
    };
    const std::vector<Case> cases = {
        {"not there", false, 0755, "wrenly-centre: cannot run PROGRAM: No such file or directory (reinstall "},
        {"its directory writable by others", true, 0757,
         "wrenly-centre: cannot run PROGRAM: PREFIX/lib/wrenly-notifier is writable by others"},
        {"in place", true, 0755, "wrenly-centre: cannot connect to the session bus"},
    };
    int index = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path prefix = sandbox.directory() / ("centre-prefix-" + std::to_string(index++));
        std::filesystem::create_directories(prefix / "bin");
        std::filesystem::create_directories(prefix / "lib/wrenly-notifier");
        const std::filesystem::path centre = prefix / "bin/wrenly-centre";
        const std::filesystem::path session = prefix / "lib/wrenly-notifier/wrenly-centre-session";
        std::filesystem::copy_file(centrePath(), centre);
        if (row.placed) std::filesystem::copy_file(WRENLY_BUILT_SESSION_PROGRAM, session);
        ASSERT_EQ(chmod((prefix / "lib/wrenly-notifier").c_str(), row.directoryMode), 0);
        RunResult recorded = recordModulePath(centre, prefix);
        ASSERT_TRUE(recorded.exited && recorded.status == 0) << describe(recorded);

        Environment environment = sandbox.environment();
        environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (sandbox.directory() / "no-bus").string());
        RunResult result = run({centre, {"watch"}, std::nullopt}, environment, StandardInput::nullDevice());
        EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
        std::string said = row.said;
        if (std::size_t at = said.find("PROGRAM"); at != std::string::npos) said.replace(at, 7, session.string());
        if (std::size_t at = said.find("PREFIX"); at != std::string::npos) said.replace(at, 6, prefix.string());
        EXPECT_EQ(result.standardError.substr(0, said.size()), said) << describe(result);
    }
}

// The module is found beside the built program as it is beside the installed one (InstallTest).
TEST_F(DesktopModuleTest, ARunThatPresentsLoadsTheModule) {
    Environment environment = sandbox.environment();
    const std::string address = "unix:path=" + (sandbox.directory() / "no-bus").string();
    environment.set("WRENLY_PRESENTER", "freedesktop").set("DBUS_SESSION_BUS_ADDRESS", address);
    RunResult result;
    std::string loaded = loadedFiles({"-message", "presented"}, environment, result);
    EXPECT_NE(loaded.find("desktop.so"), std::string::npos) << loaded;
    // The module itself tells that the bus cannot be reached.
    EXPECT_TRUE(result.exited && result.status == 1) << describe(result);
    EXPECT_NE(result.standardError.find("cannot connect to the session bus at " + address), std::string::npos)
        << describe(result);
}

}  // namespace
}  // namespace wrenly::test

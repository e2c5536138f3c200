// The desktop module: loaded by the runs that reach the desktop, and by no other, so that the
// runs that stay in the centre never pay for GIO's start-up.

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace wrenly::test {
namespace {

class DesktopModuleTest : public ::testing::Test {
protected:
    // The dynamic loader's record of the files that the run loaded.
    std::string loadedFiles(const std::vector<std::string>& arguments, Environment environment, RunResult& result) {
        const std::filesystem::path records = sandbox.directory() / "loader";
        std::filesystem::remove_all(records);
        std::filesystem::create_directories(records);
        environment.set("LD_DEBUG", "files").set("LD_DEBUG_OUTPUT", (records / "files").string());
        result = run({notifierPath(), arguments, std::nullopt}, environment, StandardInput::terminal());
        std::string loaded;
        for (const auto& record : std::filesystem::directory_iterator(records)) loaded += readFile(record.path());
        return loaded;
    }

    Sandbox sandbox;
};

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
        ASSERT_NE(loaded.find("libsqlite3"), std::string::npos) << "the loader recorded nothing:\n" << loaded;
        EXPECT_EQ(loaded.find("desktop.so"), std::string::npos) << loaded;
        EXPECT_EQ(loaded.find("libgio-2.0"), std::string::npos) << loaded;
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

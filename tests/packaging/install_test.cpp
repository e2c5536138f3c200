// `cmake --install` into a prefix: the agent's activation file and user unit land where the session
// bus and systemd's user manager look for that prefix, and name the installed agent.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tests/support/test_support.hpp"

namespace wrenly::test {
namespace {

constexpr const char* kAgentBusName = "org.wrenly.NotificationCentre";

// The `KEY=VALUE` lines of a desktop-style file (an activation file, a unit).
std::map<std::string, std::string> keyValues(const std::filesystem::path& path) {
    std::map<std::string, std::string> values;
    std::stringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (!line.empty() && line[0] != '#' && equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

class InstallTest : public ::testing::Test {
protected:
    Sandbox m_sandbox;
    std::filesystem::path m_home = m_sandbox.directory() / "home";

    // The environment of a login session of the sandbox's user: XDG_DATA_HOME at its default
    // (~/.local/share, spelt out: dbus-daemon takes the home directory from the user database, not
    // from HOME), XDG_DATA_DIRS as given or at its default.
    Environment sessionEnvironment(const std::string& dataDirectories) const {
        Environment environment;
        environment.set("PATH", "/usr/local/bin:/usr/bin:/bin")
            .set("LANG", "C.UTF-8")
            .set("HOME", m_home)
            .set("XDG_DATA_HOME", m_home / ".local/share");
        if (!dataDirectories.empty()) environment.set("XDG_DATA_DIRS", dataDirectories);
        return environment;
    }
};

TEST_F(InstallTest, AgentFilesLandWhereTheBusAndSystemdLookForThePrefix) {
    struct Case {
        const char* name;
        std::string prefix;  // as given to cmake --install
        bool staged;         // into a staging directory (DESTDIR), as a package build does
        std::string unitDirectory;
        std::string dataDirectories;  // the session's XDG_DATA_DIRS that makes the prefix known; empty: the default
        std::string autostartDirectory;  // where the session's desktop looks for the prefix's autostart entry
    };
    const std::string home = m_home.string();
    const std::string userAutostart = *m_sandbox.environment().get("XDG_CONFIG_HOME") + "/autostart";
    const std::vector<Case> cases = {
        {"one user's ~/.local", home + "/.local", false, home + "/.local/share/systemd/user", "", userAutostart},
        {"the same, written with a trailing slash", home + "/.local/", false, home + "/.local/share/systemd/user", "",
         userAutostart},
        {"/usr/local", "/usr/local", true, "/usr/local/lib/systemd/user", "", "/etc/xdg/autostart"},
        {"/usr, as a distribution package", "/usr", true, "/usr/lib/systemd/user", "", "/etc/xdg/autostart"},
        {"a prefix of its own in XDG_DATA_DIRS", "/opt/wrenly", true, "/opt/wrenly/share/systemd/user",
         "/opt/wrenly/share:/usr/local/share:/usr/share", "/opt/wrenly/etc/xdg/autostart"},
    };
    std::optional<std::filesystem::path> systemdAnalyze = findProgram("systemd-analyze");
    std::optional<std::filesystem::path> dbusRunSession = findProgram("dbus-run-session");
    std::optional<std::filesystem::path> dbusSend = findProgram("dbus-send");

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::path stage = m_sandbox.directory() / "stage";
        std::filesystem::remove_all(stage);
        std::filesystem::remove_all(m_home / ".local");
        // Paths as the installed system sees them, and where they are on this machine.
        std::string prefix = row.prefix.substr(0, row.prefix.find_last_not_of('/') + 1);
        auto placed = [&](const std::string& path) {
            return row.staged ? std::filesystem::path(stage.string() + path) : std::filesystem::path(path);
        };

        Environment environment = m_sandbox.environment();
        if (row.staged) environment.set("DESTDIR", stage);
        RunResult installed =
            run({WRENLY_CMAKE_COMMAND, {"--install", WRENLY_BUILD_DIRECTORY, "--prefix", row.prefix}, std::nullopt},
                environment, StandardInput::nullDevice());
        ASSERT_TRUE(installed.exited && installed.status == 0) << describe(installed);

        std::string agent = prefix + "/bin/wrenly-centre";
        EXPECT_EQ(access(placed(agent).c_str(), X_OK), 0) << placed(agent);

        // The installed programs load the module installed with them, under the prefix of the
        // install, whatever prefix the build was configured with: the module, not the loader, says
        // that the bus cannot be reached. Staged, they name where the module will be.
        Environment presenting = m_sandbox.environment();
        const std::string address = "unix:path=" + (m_sandbox.directory() / "no-bus").string();
        presenting.set("WRENLY_PRESENTER", "freedesktop").set("DBUS_SESSION_BUS_ADDRESS", address);
        const std::string module = prefix + "/" + WRENLY_MODULE_DIRECTORY + "/desktop.so";
        ASSERT_TRUE(std::filesystem::is_regular_file(placed(module))) << placed(module);
        // The broker's client, which a run loads from beside the desktop module.
        const std::string brokerModule = prefix + "/" + WRENLY_MODULE_DIRECTORY + "/broker.so";
        EXPECT_TRUE(std::filesystem::is_regular_file(placed(brokerModule))) << placed(brokerModule);
        // The program that wrenly-centre becomes for its commands that reach the desktop's session.
        const std::string sessionProgram = prefix + "/" + WRENLY_MODULE_DIRECTORY + "/wrenly-centre-session";
        EXPECT_EQ(access(placed(sessionProgram).c_str(), X_OK), 0) << placed(sessionProgram);
        // The program that the static tool becomes for the runs that may reach the desktop.
        const std::string notifierSession = prefix + "/" + WRENLY_MODULE_DIRECTORY + "/wrenly-notifier-session";
        if (kStaticTool) {
            EXPECT_EQ(access(placed(notifierSession).c_str(), X_OK), 0) << placed(notifierSession);
        }
        const bool loadable = !row.staged || std::filesystem::exists(module);
        const std::string unloadable = "cannot load the desktop module " + module + ": ";
        for (const auto& [presents, unreached] :
             {std::pair{Command{placed(prefix + "/bin/wrenly-notifier").string(), {"-message", "installed"}, std::nullopt},
                        kStaticTool ? "cannot run " + notifierSession + ": " : unloadable},
              std::pair{Command{placed(agent).string(), {"remove", "ALL"}, std::nullopt}, unloadable}}) {
            SCOPED_TRACE(presents.program);
            RunResult presented = run(presents, presenting, StandardInput::nullDevice());
            EXPECT_TRUE(presented.exited && presented.status == 1) << describe(presented);
            EXPECT_NE(presented.standardError.find(loadable ? "cannot connect to the session bus at " + address
                                                            : unreached),
                      std::string::npos)
                << describe(presented);
        }
        RunResult watched = run({placed(agent).string(), {"watch"}, std::nullopt}, presenting, StandardInput::nullDevice());
        EXPECT_TRUE(watched.exited && watched.status == 1) << describe(watched);
        EXPECT_NE(watched.standardError.find(loadable ? "cannot connect to the session bus at " + address
                                                      : "cannot run " + sessionProgram + ": "),
                  std::string::npos)
            << describe(watched);

        // The tool's desktop entry, which names it on the notification server.
        std::filesystem::path desktopEntry = placed(prefix + "/share/applications/org.wrenly.notifier.desktop");
        ASSERT_TRUE(std::filesystem::is_regular_file(desktopEntry)) << desktopEntry;
        EXPECT_EQ(keyValues(desktopEntry)["Exec"], prefix + "/bin/wrenly-notifier -help");

        std::filesystem::path activationFile = placed(prefix + "/share/dbus-1/services/" + kAgentBusName + ".service");
        ASSERT_TRUE(std::filesystem::exists(activationFile)) << activationFile;
        std::map<std::string, std::string> activation = keyValues(activationFile);
        EXPECT_EQ(activation["Name"], kAgentBusName);
        EXPECT_EQ(activation["Exec"], agent + " serve");

        // The unit that the activation file hands the start to, where systemd looks for it.
        std::filesystem::path unitFile = placed(row.unitDirectory) / activation["SystemdService"];
        ASSERT_TRUE(std::filesystem::is_regular_file(unitFile)) << unitFile;
        std::map<std::string, std::string> unit = keyValues(unitFile);
        EXPECT_EQ(unit["ExecStart"], agent + " serve");
        EXPECT_EQ(unit["Type"], "dbus");
        EXPECT_EQ(unit["BusName"], kAgentBusName);
        size_t units = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(placed(prefix))) {
            units += entry.path().filename() == unitFile.filename() ? 1 : 0;
        }
        EXPECT_EQ(units, 1u) << "installed once, where it is found";

        // Enabled, the unit starts the agent at login.
        EXPECT_EQ(unit["WantedBy"], "default.target");

        // The autostart entry of sessions without systemd's user manager asks the bus to start
        // the agent, so that it never runs a second one beside the unit or an agent already there.
        std::filesystem::path autostart = placed(row.autostartDirectory) / "org.wrenly.NotificationCentre.desktop";
        ASSERT_TRUE(std::filesystem::is_regular_file(autostart)) << autostart;
        EXPECT_EQ(keyValues(autostart)["Exec"],
                  std::string("dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                              "org.freedesktop.DBus.StartServiceByName string:") +
                      kAgentBusName + " uint32:0");
        std::filesystem::remove(autostart);

        if (systemdAnalyze) {
            RunResult paths = run({systemdAnalyze->string(), {"--user", "unit-paths"}, std::nullopt},
                                  sessionEnvironment(row.dataDirectories), StandardInput::nullDevice());
            ASSERT_TRUE(paths.exited && paths.status == 0) << describe(paths);
            std::vector<std::string> searched = lines(paths.standardOutput);
            EXPECT_NE(std::find(searched.begin(), searched.end(), row.unitDirectory), searched.end())
                << "systemd's user manager does not look in " << row.unitDirectory << "; it looks in\n"
                << paths.standardOutput;
        }
        if (dbusRunSession && dbusSend) {
            // A session bus of the standard configuration, on the staged data directories.
            std::string dataDirectories =
                row.dataDirectories.empty() ? "/usr/local/share:/usr/share" : row.dataDirectories;
            std::string stagedDirectories;
            std::stringstream directories(dataDirectories);
            for (std::string directory; std::getline(directories, directory, ':');) {
                stagedDirectories += (stagedDirectories.empty() ? "" : ":") + placed(directory).string();
            }
            RunResult names =
                run({dbusRunSession->string(),
                     {"--", dbusSend->string(), "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.ListActivatableNames"},
                     std::nullopt},
                    sessionEnvironment(stagedDirectories), StandardInput::nullDevice());
            ASSERT_TRUE(names.exited && names.status == 0) << describe(names);
            EXPECT_NE(names.standardOutput.find(std::string("\"") + kAgentBusName + "\""), std::string::npos)
                << "the session bus does not know the agent:\n"
                << names.standardOutput;
        }
    }
    if (!systemdAnalyze) GTEST_SKIP() << "systemd-analyze is not installed: where systemd looks was not checked";
    if (!dbusRunSession || !dbusSend) GTEST_SKIP() << "dbus-run-session is not installed: the bus was not asked";
}

}  // namespace
}  // namespace wrenly::test

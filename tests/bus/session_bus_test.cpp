// Where the tool looks for the session bus: the environment first, and for cron jobs and services,
// which have neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR, the user's login session bus.
// And which failures of a call say that the bus could not start the service it was for.

#include "bus/session_bus.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "system/glib_handles.hpp"
#include "tests/support/test_support.hpp"

namespace wrenly {
namespace {

using test::ScopedTempDir;

// Sets the two variables for one test and gives the process its own values back afterwards.
class BusEnvironment {
public:
    BusEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~BusEnvironment() {
        for (const auto& [name, value] : m_saved) set(name, value);
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    static constexpr const char* kNames[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// A socket file at the path, as a bus leaves it while it listens.
void makeSocket(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int bound = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    close(descriptor);
    ASSERT_EQ(bound, 0) << "bind " << path << ": " << std::strerror(error);
}

class SessionBusAddressTest : public ::testing::Test {
protected:
    ScopedTempDir m_directory;
    BusEnvironment m_environment;
    // A stand-in for /run/user, with a space that the address must escape.
    std::filesystem::path m_userRuntimeRoot = m_directory / "run user";
    std::filesystem::path m_loginBus = m_userRuntimeRoot / std::to_string(geteuid()) / "bus";
    std::string m_loginBusAddress =
        "unix:path=" + (m_directory.path() / "run%20user" / std::to_string(geteuid()) / "bus").string();
};

TEST_F(SessionBusAddressTest, EnvironmentFirstThenTheLoginSessionsBus) {
    enum class Login { socket, file, nothing };
    struct Case {
        const char* name;
        std::optional<std::string> busAddress;  // DBUS_SESSION_BUS_ADDRESS
        bool runtimeDirectory;                  // XDG_RUNTIME_DIR set, to a directory with a bus socket
        Login login;                            // what USER_RUNTIME_ROOT/UID/bus is
        bool found;
        std::string expected;  // the address, or what the error names
    };
    const std::filesystem::path runtimeDirectory = m_directory / "runtime";
    makeSocket(runtimeDirectory / "bus");
    const std::string runtimeBus = "unix:path=" + (runtimeDirectory / "bus").string();
    const std::vector<Case> cases = {
        {"the address wins", "unix:path=/somewhere/else", true, Login::socket, true, "unix:path=/somewhere/else"},
        {"the runtime directory's bus", std::nullopt, true, Login::socket, true, runtimeBus},
        {"an empty address counts as none", "", true, Login::socket, true, runtimeBus},
        {"neither set: the login session's bus", std::nullopt, false, Login::socket, true, m_loginBusAddress},
        {"both empty: the login session's bus", "", false, Login::socket, true, m_loginBusAddress},
        {"neither set and no login session", std::nullopt, false, Login::nothing, false, m_loginBus.string()},
        {"neither set and a file that is no socket", std::nullopt, false, Login::file, false, m_loginBus.string()},
        {"never a bus launched on demand", "autolaunch:", false, Login::socket, false, "launched"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(m_userRuntimeRoot);
        if (row.login == Login::socket) makeSocket(m_loginBus);
        if (row.login == Login::file) {
            std::filesystem::create_directories(m_loginBus.parent_path());
            test::writeFile(m_loginBus, "");
        }
        BusEnvironment::set("DBUS_SESSION_BUS_ADDRESS", row.busAddress);
        BusEnvironment::set("XDG_RUNTIME_DIR",
                            row.runtimeDirectory ? std::optional<std::string>(runtimeDirectory) : std::nullopt);

        std::string error;
        std::optional<std::string> address = sessionBusAddress(error, m_userRuntimeRoot);
        if (row.found) {
            EXPECT_EQ(address, row.expected) << error;
        } else {
            EXPECT_EQ(address, std::nullopt);
            EXPECT_NE(error.find("no session bus"), std::string::npos) << error;
            EXPECT_NE(error.find(row.expected), std::string::npos) << error;
        }
    }
}

TEST_F(SessionBusAddressTest, RuntimeDirectoryWithoutBusIsNotBypassed) {
    // XDG_RUNTIME_DIR names this session's directory: another session's bus is not this one's.
    makeSocket(m_loginBus);
    BusEnvironment::set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    BusEnvironment::set("XDG_RUNTIME_DIR", (m_directory / "empty").string());
    std::string error;
    EXPECT_EQ(sessionBusAddress(error, m_userRuntimeRoot), std::nullopt);
    EXPECT_NE(error.find(m_directory / "empty/bus"), std::string::npos) << error;
}

TEST_F(SessionBusAddressTest, LoginSessionsBusOfAnotherUserIsRefused) {
    makeSocket(m_loginBus);
    uid_t stranger = geteuid() == 0 ? 65534 : 0;
    if (chown(m_loginBus.c_str(), stranger, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give the socket to another user here: " << std::strerror(errno);
    }
    BusEnvironment::set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    BusEnvironment::set("XDG_RUNTIME_DIR", std::nullopt);
    std::string error;
    EXPECT_EQ(sessionBusAddress(error, m_userRuntimeRoot), std::nullopt);
    EXPECT_NE(error.find("belongs to user " + std::to_string(stranger)), std::string::npos) << error;
}

TEST_F(SessionBusAddressTest, LinkToASocketIsRefused) {
    // Only the socket itself says whose it is.
    std::filesystem::path elsewhere = m_directory / "elsewhere/bus";
    makeSocket(elsewhere);
    std::filesystem::create_directories(m_loginBus.parent_path());
    std::filesystem::create_symlink(elsewhere, m_loginBus);
    BusEnvironment::set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    BusEnvironment::set("XDG_RUNTIME_DIR", std::nullopt);
    std::string error;
    EXPECT_EQ(sessionBusAddress(error, m_userRuntimeRoot), std::nullopt);
    EXPECT_NE(error.find("is no socket"), std::string::npos) << error;
}

TEST(ActivationFailedTest, OnlyTheBusFailingToStartTheServiceCounts) {
    struct Case {
        const char* name;  // the D-Bus error that the call ended with
        bool failed;
    };
    const Case cases[] = {
        {"org.freedesktop.DBus.Error.Spawn.ExecFailed", true},
        {"org.freedesktop.DBus.Error.Spawn.ChildExited", true},
        {"org.freedesktop.DBus.Error.Spawn.FailedToSetup", true},
        {"org.freedesktop.DBus.Error.Spawn.ServiceNotFound", true},
        {"org.freedesktop.systemd1.NoSuchUnit", true},
        {"org.freedesktop.systemd1.UnitMasked", true},
        // The agent not known at all, or running and answering: the bus started nothing that failed.
        {"org.freedesktop.DBus.Error.ServiceUnknown", false},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", false},
        {"org.freedesktop.DBus.Error.AccessDenied", false},
        {"org.freedesktop.DBus.Error.NoReply", false},
        {"org.wrenly.NotificationCentre.Error.Failed", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        GErrorPtr failure(g_dbus_error_new_for_dbus_error(row.name, "what the bus said"));
        EXPECT_EQ(activationFailed(failure.get()), row.failed);
    }
    GErrorPtr local(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached"));
    EXPECT_FALSE(activationFailed(local.get())) << "an error of this process, not of the bus";
}

}  // namespace
}  // namespace wrenly

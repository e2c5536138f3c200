#pragma once

// A private desktop for one test: an X server (Xvfb), a session bus (dbus-daemon) whose only
// activatable service is our agent, and a real notification server on both (dunst, or
// xfce4-notifyd with its settings daemon). Everything lives in the test's sandbox, so that tests
// can run side by side; the stack stops exactly the processes that it started, by pid.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/glib_handles.hpp"
#include "tests/e2e/bus_connection.hpp"
#include "tests/e2e/notification_monitor.hpp"
#include "tests/support/test_support.hpp"

namespace wrenly::test {

/// Polls the condition until it holds or the deadline passes; a guard against hangs, not a measure.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(10));

/// The notification servers from Debian that the stack runs.
enum class NotificationServerKind { dunst, xfce4Notifyd };

/// What a text in the freedesktop body markup shows on screen, and which part of it is bold.
struct DisplayedText {
    std::string text;
    std::string bold;
};

/// The text that a body in markup shows; nullopt when the body is not well-formed markup.
std::optional<DisplayedText> displayedText(const std::string& markup);

class DesktopStack {
public:
    /// dunst lets a notification with this title expire after a second; every other stays.
    static constexpr const char* kExpiringSummary = "Expires soon";

    /// Whether dunst shows markup (and announces body-markup) or plain text.
    enum class Markup { full, none };

    /// The reason the stack cannot run here (a missing program), or nullopt.
    static std::optional<std::string> missingProgram(NotificationServerKind server = NotificationServerKind::dunst);

    explicit DesktopStack(Sandbox& sandbox, NotificationServerKind server = NotificationServerKind::dunst);
    ~DesktopStack();
    DesktopStack(const DesktopStack&) = delete;
    DesktopStack& operator=(const DesktopStack&) = delete;

    /// The X screen's geometry, WIDTHxHEIGHTxDEPTH (1024x768x24 unless set before start).
    void setScreen(std::string geometry) { m_screen = std::move(geometry); }
    /// dunst's whole configuration instead of the tests' own (which `markup` then no longer sets),
    /// for a desktop that shows notifications as a user's would; set before start.
    void setDunstConfiguration(std::string text) { m_dunstConfiguration = std::move(text); }

    /// Starts Xvfb, the bus and the notification server, and points the sandbox's environment at
    /// them (with WRENLY_PRESENTER unset). False, with the reason, when a part fails to come up.
    /// `markup` is dunst's setting; other servers keep their own.
    bool start(Markup markup, std::string& error);

    // Any server, as a user sees and handles it.
    unsigned shownCount();      // notifications on screen
    void clickDefaultAction();  // clicks the one notification on screen where that runs its default action
    void dismissOnScreen();     // closes one notification on screen, as the user does
    /// The traffic to and from the server: what it took, shows and closed, by its own account.
    const NotificationMonitor& monitor() const { return m_monitor; }

    // dunst, through the same interface that dunstctl uses.
    unsigned displayedCount();
    std::vector<ServerNotification> history();
    unsigned notifyCount();                // how many notifications dunst has received, replacements included
    void invokeAction(unsigned position);  // dunstctl action POSITION
    void closeLast();                      // dunstctl close
    /// dunstctl context: dunst's context menu, in which the entry that holds `entry` is chosen.
    void chooseInContextMenu(const std::string& entry);
    void stopNotificationServer();
    bool startNotificationServer(std::string& error);  // a new one, after stopNotificationServer

    /// The pid of the process that owns the name on our bus, if any.
    std::optional<pid_t> ownerPid(const char* busName);
    bool hasOwner(const char* busName) { return ownerPid(busName).has_value(); }

    /// Asks the bus to start the activatable service with that name, as a client's call would.
    bool activate(const char* busName, std::string& error);

    /// Gives the bus an activation file for the agent that runs `command` instead, as a broken
    /// installation would, and has the bus read it.
    bool replaceAgentActivation(const std::string& command, std::string& error);

    /// Gives the bus an activation file for org.freedesktop.Notifications that runs `command` with
    /// /bin/sh, as a desktop that starts its server on demand has; stop the running server first.
    bool makeNotificationServerActivatable(const std::string& command, std::string& error);

    /// Stops the agent that owns our name on the bus, whoever started it, and waits until the
    /// name is free.
    bool stopAgent(std::string& error);

    /// Hands the running desktop to another sandbox, as to the next row of a table: stops the
    /// agent, restarts a notification server that was stopped, closes every notification that the
    /// server shows and forgets the traffic seen so far; then points `sandbox`'s environment at this
    /// desktop and has the bus activate the agent in that environment (its centre, home and XDG
    /// directories). The desktop's own files (logs, activation files) stay where they were.
    bool handTo(Sandbox& sandbox, std::string& error);

    /// Shows a notification as another program does, from a connection of its own; the server's id.
    std::optional<std::uint32_t> notifyAsAnotherProgram(const std::string& summary, std::string& error);

private:
    struct Daemon {
        const char* name;
        std::string program{};  // its path; empty: `name` on PATH
        pid_t pid = -1;
    };

    bool startDaemon(Daemon& daemon, const std::vector<std::string>& arguments, bool readiness,
                     std::string& readinessLine, std::string& error);
    void stopDaemon(Daemon& daemon);
    GVariantPtr call(const char* destination, const char* path, const char* interface, const char* method,
                     GVariant* parameters, const GVariantType* replyType, std::string& error);
    std::string daemonLog(const Daemon& daemon) const;
    bool addActivationFile(const std::string& busName, const std::string& body, std::string& error);
    bool waitForOwner(Daemon& daemon, const char* busName, std::string& error);
    std::vector<std::string> visibleWindows(const std::string& windowClass);
    void clickWindow(const std::string& window, int x, int y);

    Sandbox& m_sandbox;
    std::string m_screen = "1024x768x24";
    std::optional<std::string> m_dunstConfiguration;
    Daemon m_xserver{"Xvfb"};
    Daemon m_bus{"dbus-daemon"};
    NotificationServerKind m_serverKind;
    Daemon m_settingsDaemon{"xfconfd"};  // xfce4-notifyd reads its settings from it
    Daemon m_notificationServer{"dunst"};
    GObjectPtr<GDBusConnection> m_connection;  // ours, for watching the bus and driving dunst
    NotificationMonitor m_monitor;
};

/// The bus names of our agent and of the notification server.
inline constexpr const char* kAgentBusName = "org.wrenly.NotificationCentre";
inline constexpr const char* kNotificationServerBusName = "org.freedesktop.Notifications";

/// One private desktop: the programs' sandbox and the stack that they talk to.
struct Desktop {
    explicit Desktop(NotificationServerKind server = NotificationServerKind::dunst) : stack(sandbox, server) {}
    Sandbox sandbox;
    DesktopStack stack;
};

/// A running desktop, or null after a test failure that says why it did not come up.
std::unique_ptr<Desktop> startDesktop(NotificationServerKind server = NotificationServerKind::dunst,
                                      DesktopStack::Markup markup = DesktopStack::Markup::full);

/// One row of a table on a desktop that the whole table shares (started once, as starting one
/// takes about two seconds): a sandbox of its own on that desktop. The row's agent is stopped
/// when the row ends, before its directories go.
struct DesktopRow {
    explicit DesktopRow(DesktopStack& shared) : stack(shared) {}
    ~DesktopRow();
    DesktopRow(const DesktopRow&) = delete;
    DesktopRow& operator=(const DesktopRow&) = delete;

    Sandbox sandbox;
    DesktopStack& stack;
};

/// The shared desktop, handed to a fresh row (DesktopStack::handTo); null after a test failure
/// that says why.
std::unique_ptr<DesktopRow> nextRow(Desktop& shared);

/// A test on desktops of its own with dunst; it skips itself, saying why, where a program is missing.
class DunstDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::optional<std::string> missing = DesktopStack::missingProgram()) GTEST_SKIP() << *missing;
    }
};

/// The id of the one notification in the centre, once it is there.
std::optional<std::int64_t> storedIdentifier(const Sandbox& sandbox);

/// Runs `run` with WRENLY_PRESENTER=none in the sandbox's environment, as a run that keeps to the
/// centre and tells the desktop nothing; the environment is as it was afterwards.
RunResult inTheCentreAlone(Sandbox& sandbox, const std::function<RunResult()>& run);

}  // namespace wrenly::test

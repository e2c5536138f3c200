/*
 * Brings up a private desktop for a test and drives it: an X server, a session bus, a monitor of
 * that bus and a notification server (dunst or xfce4-notifyd). start() launches them in that
 * order, because each needs the ones before it, and the destructor ends the daemons in reverse.
 * The daemons are children of the test, watched with waitpid; the agent is started by the bus, so
 * it is found through its bus name and followed through /proc. Everything started takes its
 * environment from the sandbox, which start() points at the new display and bus. A desktop can
 * serve several rows of a test: nextRow() calls handTo(), which ends the agent, empties the screen
 * and gives the bus the next sandbox's environment.
 */
#include "tests/e2e/desktop_stack.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kDunstInterface = "org.dunstproject.cmd0";
constexpr const char* kAgentName = "org.wrenly.NotificationCentre";

// startNotificationServer() waits until xfconfd owns this name before it starts xfce4-notifyd.
constexpr const char* kXfconfName = "org.xfce.Xfconf";

// Applies to each wait by itself: once to a daemon's readiness line in startDaemon(), and once to
// its taking a bus name in waitForOwner().
constexpr std::chrono::seconds kStartDeadline{10};

// Nothing expires while a test looks at it, but the notifications that a test lets expire; markup
// as a desktop's server usually shows it.
constexpr const char* kDunstConfiguration = R"([global]
    font = Monospace 10
    markup = @MARKUP@
    width = 500
    offset = 10x10
    dmenu = @MENU@
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
# The one notification that expires, for the tests of expiry.
[expiring]
    summary = "@EXPIRING@"
    timeout = 1
)";

// xfce4-notifyd's settings: nothing expires while a test looks at it, and nothing fades, so that
// a notification is either on screen or not.
constexpr const char* kXfceNotifydChannel = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-notifyd" version="1.0">
  <property name="expire-timeout-enabled" type="bool" value="false"/>
  <property name="do-fadeout" type="bool" value="false"/>
  <property name="do-slideout" type="bool" value="false"/>
  <property name="initial-opacity" type="double" value="1.0"/>
</channel>
)";

// The program that a package's own activation file starts: the one that a desktop runs, found
// where the package put it (xfce4-notifyd and xfconfd are not on PATH).
std::string activatedProgram(const std::string& serviceFile) {
    // The first file with an Exec line wins. A file that does not exist yields no lines, so the
    // loop simply goes on to the next directory.
    for (const char* directory : {"/usr/share/dbus-1/services/", "/usr/local/share/dbus-1/services/"}) {
        std::ifstream file(directory + serviceFile);
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("Exec=", 0) != 0) continue;
            // Cuts the arguments off: "Exec=/usr/lib/x/daemon --flag" gives "/usr/lib/x/daemon".
            // Without a space, find() returns npos and substr() keeps the whole rest.
            std::string command = line.substr(5);
            return command.substr(0, command.find(' '));
        }
    }
    // Empty stands for "not found": missingProgram() reports it, while startDaemon() would take it
    // as a request to look the daemon up by its name.
    return {};
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains the placeholder is
    // not replaced again and the loop ends: "a" replaced by "aa" in "a-a" gives "aa-aa".
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

std::string systemError(const std::string& step) { return step + ": " + std::strerror(errno); }

// Whether the child has ended; reaps it when it has.
bool hasEnded(pid_t pid) {
    int status = 0;
    // waitpid returns 0 while the child runs and its pid once it has ended. A child can be reaped
    // only once, so a later call for the same pid gives false; callers must forget the pid after a
    // true.
    return waitpid(pid, &status, WNOHANG) == pid;
}

// The fields of a running process's /proc/PID/stat after its command ("STATE PPID …"); none for
// a zombie or a process that is gone. The command may hold spaces and parentheses, its end may not.
std::optional<std::string> runningProcessFields(const std::filesystem::path& processDirectory) {
    std::ifstream file(processDirectory / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The last parenthesis ends the command, whatever the command holds: in "42 (a) b) S 1 7" it
    // is the one before " S", and the result is "S 1 7".
    size_t end = stat.rfind(')');
    // A process that is gone leaves the text empty, so no parenthesis is found. The size check
    // comes before the state character is read.
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'Z') return std::nullopt;
    return stat.substr(end + 2);
}

// What the process is: running, a zombie, or gone. Not our child, so /proc is all there is.
bool isRunning(pid_t pid) { return runningProcessFields("/proc/" + std::to_string(pid)).has_value(); }

// Whether a running process has `parent` as its parent: the agent's children are the tools that
// it started for clicks.
bool hasRunningChild(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the directories of /proc with purely numeric names are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::optional<std::string> fields = runningProcessFields(entry.path());
        // The process may have ended since the directory was listed. A zombie is skipped here too,
        // so a child that has finished but is not yet reaped does not count as running.
        if (!fields) continue;
        std::istringstream parsed(*fields);
        std::string state;
        long parentPid = 0;
        // From "S 4242 …" this reads the state "S" and the parent 4242.
        if (parsed >> state >> parentPid && parentPid == parent) return true;
    }
    return false;
}

// What the parser's callbacks share through their data pointer. The depth is a count and not a
// flag, so that in "<b>a<b>b</b>c</b>" the "c" is still bold: the depth goes 1, 2, 1, 0.
struct MarkupCollector {
    DisplayedText displayed;
    int boldDepth = 0;
};

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a deadline of zero.
// It runs again about every 20 ms and must bear repetition; the wait can overrun the deadline by
// one pause and one run of the condition.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Gives the text without its tags and with entities resolved, and apart from it the bold part: "a
// &lt; <b>c</b>" gives the text "a < c" and the bold "c". Markup that is not well formed gives
// none.
std::optional<DisplayedText> displayedText(const std::string& markup) {
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* element, const gchar**, const gchar**, gpointer data,
                              GError**) {
        if (std::strcmp(element, "b") == 0) ++static_cast<MarkupCollector*>(data)->boldDepth;
    };
    parser.end_element = [](GMarkupParseContext*, const gchar* element, gpointer data, GError**) {
        if (std::strcmp(element, "b") == 0) --static_cast<MarkupCollector*>(data)->boldDepth;
    };
    parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
        auto* collector = static_cast<MarkupCollector*>(data);
        collector->displayed.text.append(text, length);
        if (collector->boldDepth > 0) collector->displayed.bold.append(text, length);
    };
    MarkupCollector collector;
    g_autoptr(GMarkupParseContext) context =
        g_markup_parse_context_new(&parser, static_cast<GMarkupParseFlags>(0), &collector, nullptr);
    // GMarkup refuses text outside an element, and a notification's body is usually plain text
    // with a few tags, so it gets a root element of its own.
    std::string document = "<markup>" + markup + "</markup>";
    g_autoptr(GError) error = nullptr;
    // Both calls are needed: parse accepts a document that stops midway, as one with an unclosed
    // "<!--" does because it swallows the closing root tag, and only end_parse reports that.
    if (!g_markup_parse_context_parse(context, document.data(), static_cast<gssize>(document.size()), &error) ||
        !g_markup_parse_context_end_parse(context, &error)) {
        return std::nullopt;
    }
    return collector.displayed;
}

// None means that the desktop can be started; otherwise the text says what is missing, and the
// first missing program ends the search.
std::optional<std::string> DesktopStack::missingProgram(NotificationServerKind server) {
    std::vector<const char*> programs = {"Xvfb", "dbus-daemon"};
    if (server == NotificationServerKind::dunst) programs.push_back("dunst");
    // Its notifications are clicked and dismissed with the pointer.
    if (server == NotificationServerKind::xfce4Notifyd) programs.push_back("xdotool");
    for (const char* program : programs) {
        if (!findProgram(program)) return std::string(program) + " is not installed; the desktop tests need it";
    }
    // These programs are not on PATH, so the check goes through their activation files, as the
    // constructor does to find them.
    if (server == NotificationServerKind::xfce4Notifyd) {
        for (const char* service : {"org.xfce.xfce4-notifyd.Notifications.service", "org.xfce.Xfconf.service"}) {
            std::string program = activatedProgram(service);
            if (program.empty() || access(program.c_str(), X_OK) != 0) {
                return std::string("xfce4-notifyd is not installed (no program in ") + service + ")";
            }
        }
    }
    return std::nullopt;
}

DesktopStack::DesktopStack(Sandbox& sandbox, NotificationServerKind server) : m_sandbox(sandbox), m_serverKind(server) {
    if (server == NotificationServerKind::xfce4Notifyd) {
        // The name has three uses: messages, the log file's name, and the window class by which
        // visibleWindows() finds the bubbles on screen.
        m_notificationServer = {"xfce4-notifyd", activatedProgram("org.xfce.xfce4-notifyd.Notifications.service")};
        m_settingsDaemon.program = activatedProgram("org.xfce.Xfconf.service");
    }
}

DesktopStack::~DesktopStack() {
    std::string ignored;
    // The agent goes first, while the connection that finds its pid and the bus are still there.
    // Without a connection start() did not get as far as a bus that could be asked for the agent.
    if (m_connection) stopAgent(ignored);
    m_connection.reset();
    // A daemon that was never started has no positive pid and is passed over, so this also cleans
    // up after a start() that failed halfway.
    stopDaemon(m_notificationServer);
    stopDaemon(m_settingsDaemon);
    stopDaemon(m_bus);
    stopDaemon(m_xserver);
}

// On failure the daemons that did start keep running and the destructor ends them. The file
// operations throw instead of filling in the error.
bool DesktopStack::start(Markup markup, std::string& error) {
    const std::filesystem::path& root = m_sandbox.directory().path();
    std::filesystem::path runtimeDirectory = root / "runtime";
    std::filesystem::path services = root / "bus-services";
    std::filesystem::create_directories(runtimeDirectory);
    // The XDG base directory specification wants the runtime directory closed to other users.
    std::filesystem::permissions(runtimeDirectory, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(services);
    // Without an overwrite option copy_file throws when the target exists, so start() can run only
    // once for a sandbox.
    std::filesystem::copy_file(WRENLY_TEST_ACTIVATION_FILE, services / "org.wrenly.NotificationCentre.service");
    std::filesystem::path socket = runtimeDirectory / "bus";
    std::filesystem::path busConfiguration = root / "bus.conf";
    // The bus reads its activation files from the directory named here, which is where
    // addActivationFile() later adds or replaces them.
    writeFile(busConfiguration, replaced(replaced(readFile(WRENLY_TEST_BUS_CONFIGURATION), "@SOCKET@", socket.string()),
                                         "@SERVICES@", services.string()));
    std::filesystem::path dunstConfiguration = root / "dunstrc";
    // dunst's context menu hands its entries to this program, which picks the test's choice. It
    // reads them all first, as dmenu does, so that dunst never writes into a closed pipe.
    std::filesystem::path menu = root / "menu";
    // Prints the first entry that contains the choice anywhere, as fixed text and not as a
    // pattern; "--" lets a choice begin with a dash. The choice is read each time the menu runs,
    // so chooseInContextMenu() can change it between calls.
    writeFile(menu, "#!/bin/sh\nentries=$(cat)\nprintf '%s\\n' \"$entries\" | grep -m 1 -F -- \"$(cat '" +
                        (root / "menu-choice").string() + "')\"\n");
    std::filesystem::permissions(menu, std::filesystem::perms::owner_all);
    // A configuration that the test has set is used as it stands: no placeholder in it is filled
    // in, and the markup argument has no effect on it.
    writeFile(dunstConfiguration,
              m_dunstConfiguration
                  ? *m_dunstConfiguration
                  : replaced(replaced(replaced(kDunstConfiguration, "@MARKUP@", markup == Markup::full ? "full" : "no"),
                                      "@EXPIRING@", kExpiringSummary),
                             "@MENU@", menu.string()));
    // Must be in place before startNotificationServer() starts xfconfd at the end of this method.
    std::filesystem::path channels = root / "xdg/config/xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(channels);
    writeFile(channels / "xfce4-notifyd.xml", kXfceNotifydChannel);

    std::string displayNumber;
    // With -displayfd Xvfb picks a free display number itself and writes it to descriptor 3, so
    // tests that run side by side do not compete for one. It writes the bare number: "99" becomes
    // ":99" in DISPLAY.
    if (!startDaemon(m_xserver, {"-displayfd", "3", "-nolisten", "tcp", "-screen", "0", m_screen}, true,
                     displayNumber, error)) {
        return false;
    }

    // The bus hands its own environment to the agent that it activates: the sandbox's, pointing
    // at this desktop.
    std::string busAddress = "unix:path=" + socket.string();
    // startDaemon() takes the environment as it is at that moment, so these values must be set
    // before the bus and the notification server start.
    m_sandbox.environment()
        .set("DISPLAY", ":" + displayNumber)
        .set("DBUS_SESSION_BUS_ADDRESS", busAddress)
        .set("XDG_RUNTIME_DIR", runtimeDirectory)
        .unset("WRENLY_PRESENTER");
    // Only the line's arrival matters, as a sign that the bus listens; its address is already
    // known from the socket's path.
    std::string printedAddress;
    if (!startDaemon(m_bus, {"--nofork", "--print-address=3", "--config-file=" + busConfiguration.string()}, true,
                     printedAddress, error)) {
        return false;
    }

    g_autoptr(GError) connectError = nullptr;
    // The connection is made by address because the address is set in the sandbox's environment,
    // not in the test's own. The message bus flag makes GDBus say Hello to the bus, without which
    // the bus would not serve its calls.
    m_connection.reset(g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &connectError));
    if (!m_connection) {
        error = "cannot connect to the test's bus " + busAddress + ": " + connectError->message;
        return false;
    }
    // Started before the notification server, so that it already listens when the first
    // notification is sent.
    if (!m_monitor.start(busAddress, error)) return false;

    return startNotificationServer(error);
}

bool DesktopStack::startNotificationServer(std::string& error) {
    std::string unused;
    if (m_serverKind == NotificationServerKind::xfce4Notifyd) {
        // When handTo() calls this after a test stopped the notification server, xfconfd still
        // runs and is kept. On the first start it must own its name before xfce4-notifyd asks it
        // for settings.
        if (m_settingsDaemon.pid <= 0 && (!startDaemon(m_settingsDaemon, {}, false, unused, error) ||
                                          !waitForOwner(m_settingsDaemon, kXfconfName, error))) {
            return false;
        }
        return startDaemon(m_notificationServer, {}, false, unused, error) &&
               waitForOwner(m_notificationServer, kNotificationsName, error);
    }
    std::filesystem::path configuration = m_sandbox.directory() / "dunstrc";
    // -print makes dunst write what it receives to its log, which notifyCount() reads.
    return startDaemon(m_notificationServer, {"-config", configuration.string(), "-print"}, false, unused, error) &&
           waitForOwner(m_notificationServer, kNotificationsName, error);
}

// Succeeds only when the daemon itself owns the name; another process that holds it does not
// count. On failure the error carries the daemon's log.
bool DesktopStack::waitForOwner(Daemon& daemon, const char* busName, std::string& error) {
    bool ended = false;
    bool owned = waitUntil(
        [&] {
            // Asked first, so that a daemon that fails at once ends the wait at once and not at
            // the deadline.
            ended = hasEnded(daemon.pid);
            return ended || ownerPid(busName) == daemon.pid;
        },
        kStartDeadline);
    if (ended || !owned) {
        // hasEnded() has reaped it, so the system may give its pid to another process, which
        // stopDaemon() must not signal.
        if (ended) daemon.pid = -1;
        error = std::string(daemon.name) + " did not take " + busName + (ended ? " (it ended)" : " in time") +
                "; its log:\n" + daemonLog(daemon);
        return false;
    }
    return true;
}

// Without readiness this returns as soon as the fork has succeeded, even if the program cannot be
// executed; waitForOwner() then sees the child end. With readiness the child gets a pipe as
// descriptor 3, and the call returns once a whole line has come through it.
bool DesktopStack::startDaemon(Daemon& daemon, const std::vector<std::string>& arguments, bool readiness,
                               std::string& readinessLine, std::string& error) {
    std::optional<std::filesystem::path> program =
        daemon.program.empty() ? findProgram(daemon.name) : std::optional<std::filesystem::path>(daemon.program);
    if (!program) {
        error = std::string(daemon.name) + " is not installed";
        return false;
    }
    // The argument and environment arrays are built before the fork, since the child may not
    // allocate memory. They point into these strings, so the vectors must not change until the
    // exec.
    std::vector<std::string> argumentTexts{program->string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentTexts) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = m_sandbox.environment().entries();
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::filesystem::path logPath = m_sandbox.directory() / (std::string(daemon.name) + ".log");
    // Appending keeps the log of earlier runs when a daemon is started again, which is why
    // notifyCount() also counts what came before a restart.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int nullDevice = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int ready[2] = {-1, -1};
    if (log < 0 || nullDevice < 0 || (readiness && pipe2(ready, O_CLOEXEC) != 0)) {
        error = systemError(std::string("cannot prepare ") + daemon.name);
        return false;
    }

    // Taken before the fork, for the child to compare with.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on. The daemon dies with the test, should the
        // test itself be killed before it stops it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the test died before prctl took effect, no signal will come any more; the child then
        // has another parent and ends itself. The kernel ties the signal to the thread that
        // forked, so that thread must live as long as the desktop is in use.
        if (getppid() != parent) _exit(127);
        dup2(nullDevice, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        if (readiness) {
            // dup2 gives a copy without the close-on-exec flag, but does nothing when both numbers
            // are equal. If the pipe's end already is 3, the flag must be cleared by hand, or the
            // exec would close it.
            if (ready[1] == 3) {
                fcntl(3, F_SETFD, 0);
            } else {
                dup2(ready[1], 3);
            }
        }
        // Closes what the child inherited from the test, including the pipe's original ends. It
        // has to follow the dup2 calls; with readiness it starts at 4 to spare descriptor 3.
        close_range(readiness ? 4 : 3, ~0U, 0);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when the exec failed. _exit runs none of the exit handlers that the child
        // copied from the test.
        _exit(127);
    }
    close(log);
    close(nullDevice);
    // While the test held the write end itself, a daemon that ended early would not show as end of
    // file below, and the wait would last until the deadline.
    if (readiness) close(ready[1]);
    if (pid < 0) {
        error = systemError(std::string("cannot start ") + daemon.name);
        if (readiness) close(ready[0]);
        return false;
    }
    // Set before the wait for readiness, so that a daemon that never reports is still ended by the
    // destructor.
    daemon.pid = pid;
    if (!readiness) return true;

    // The daemon writes one line when it is ready: the display's number, or the bus's address.
    std::string line;
    auto end = std::chrono::steady_clock::now() + kStartDeadline;
    bool complete = false;
    while (!complete) {
        // The remaining time is worked out anew in each round, so a line that comes in pieces does
        // not extend the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd readable{ready[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        ssize_t count = read(ready[0], buffer, sizeof buffer);
        // Zero means that the daemon closed the pipe, normally by ending, before its line was
        // complete.
        if (count <= 0) break;
        line.append(buffer, static_cast<size_t>(count));
        complete = line.find('\n') != std::string::npos;
    }
    close(ready[0]);
    if (!complete) {
        error = std::string(daemon.name) + " did not report that it is ready; its log:\n" + daemonLog(daemon);
        return false;
    }
    readinessLine = line.substr(0, line.find('\n'));
    return true;
}

void DesktopStack::stopDaemon(Daemon& daemon) {
    // More than a shortcut: kill() with 0 would signal the test's own process group, and with -1
    // every process that the test may signal.
    if (daemon.pid <= 0) return;
    kill(daemon.pid, SIGTERM);
    // hasEnded() reaps the daemon when it ends in time. Otherwise SIGKILL, which cannot be caught,
    // makes the blocking waitpid below return.
    if (!waitUntil([&] { return hasEnded(daemon.pid); }, std::chrono::seconds(5))) {
        kill(daemon.pid, SIGKILL);
        waitpid(daemon.pid, nullptr, 0);
    }
    // Makes a second call harmless, and tells handTo() and startNotificationServer() that the
    // daemon has to be started again.
    daemon.pid = -1;
}

std::string DesktopStack::daemonLog(const Daemon& daemon) const {
    std::error_code ignored;
    std::filesystem::path path = m_sandbox.directory() / (std::string(daemon.name) + ".log");
    return std::filesystem::exists(path, ignored) ? readFile(path) : std::string();
}

// Waits at most 10 seconds. A name without an owner is an error, since the call must not start the
// service behind the test's back. A reply of another type than the one given is an error too; a
// null type accepts what comes. The error is written only on failure.
GVariantPtr DesktopStack::call(const char* destination, const char* path, const char* interface, const char* method,
                               GVariant* parameters, const GVariantType* replyType, std::string& error) {
    g_autoptr(GError) callError = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(m_connection.get(), destination, path, interface, method, parameters,
                                                  replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
                                                  &callError));
    if (!reply) error = std::string(interface) + "." + method + ": " + callError->message;
    return reply;
}

// A call that fails for whatever reason reads as "no owner".
std::optional<pid_t> DesktopStack::ownerPid(const char* busName) {
    std::string error;
    GVariantPtr reply = call(kBusName, kBusPath, kBusName, "GetConnectionUnixProcessID", g_variant_new("(s)", busName),
                             G_VARIANT_TYPE("(u)"), error);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
}

// Here the bus itself starts the service, which the flag in call() does not prevent because the
// call's destination is the bus. It also succeeds when the name already has an owner.
bool DesktopStack::activate(const char* busName, std::string& error) {
    GVariantPtr reply = call(kBusName, kBusPath, kBusName, "StartServiceByName", g_variant_new("(su)", busName, 0u),
                             G_VARIANT_TYPE("(u)"), error);
    return reply != nullptr;
}

// The file is named after the bus name, as is the agent's own that start() copied, so
// replaceAgentActivation() writes to that same path. The bus is then told to read its
// configuration again.
bool DesktopStack::addActivationFile(const std::string& busName, const std::string& body, std::string& error) {
    writeFile(m_sandbox.directory() / "bus-services" / (busName + ".service"),
              "[D-BUS Service]\nName=" + busName + "\n" + body);
    return call(kBusName, kBusPath, kBusName, "ReloadConfig", nullptr, nullptr, error) != nullptr;
}

bool DesktopStack::replaceAgentActivation(const std::string& command, std::string& error) {
    // start() runs the bus without systemd activation, so it is the Exec line that counts.
    return addActivationFile(kAgentName, "Exec=" + command + "\nSystemdService=wrenly-centre.service\n", error);
}

bool DesktopStack::makeNotificationServerActivatable(const std::string& command, std::string& error) {
    // The command is placed between single quotes and so must not contain one.
    return addActivationFile(kNotificationsName, "Exec=/bin/sh -c '" + command + "'\n", error);
}

bool DesktopStack::handTo(Sandbox& sandbox, std::string& error) {
    // The agent goes first, so that it does not take the closings below as events of the row that
    // is over. A running agent would also keep its old environment, as the update at the end
    // reaches only services started after it.
    if (!stopAgent(error)) return false;
    // The row before may have stopped the server.
    if (m_notificationServer.pid <= 0 && !startNotificationServer(error)) return false;
    for (const ServerNotification& notification : m_monitor.shown()) {
        if (!call(kNotificationsName, kNotificationsPath, kNotificationsName, "CloseNotification",
                  g_variant_new("(u)", static_cast<guint32>(notification.id)), nullptr, error)) {
            return false;
        }
    }
    // The monitor only listens, so the server itself, or its windows, are asked whether the screen
    // is empty.
    if (!waitUntil([&] { return shownCount() == 0; })) {
        error = "the notification server still shows notifications that were closed";
        return false;
    }
    // Done after the screen is empty, so that the new row does not begin with the records of the
    // old one.
    m_monitor.clear();

    Environment& environment = sandbox.environment();
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        environment.set(name, m_sandbox.environment().get(name).value_or(""));
    }
    environment.unset("WRENLY_PRESENTER");
    // The bus starts the agent with its own environment, updated by this call; a name that the
    // sandbox does not set keeps the value of the desktop's own sandbox, which sets the same names.
    g_autoptr(GVariantBuilder) variables = g_variant_builder_new(G_VARIANT_TYPE("a{ss}"));
    for (const std::string& entry : environment.entries()) {
        // Splits at the first equals sign, since a value may hold more: "A=b=c" gives "A" and
        // "b=c".
        size_t equals = entry.find('=');
        g_variant_builder_add(variables, "{ss}", entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str());
    }
    return call(kBusName, kBusPath, kBusName, "UpdateActivationEnvironment", g_variant_new("(a{ss})", variables),
                nullptr, error) != nullptr;
}

std::optional<std::uint32_t> DesktopStack::notifyAsAnotherProgram(const std::string& summary, std::string& error) {
    g_autoptr(GError) failure = nullptr;
    // A connection of its own gives the call a sender other than the stack's own connection.
    GObjectPtr<GDBusConnection> other =
        connectToBus(m_sandbox.environment().get("DBUS_SESSION_BUS_ADDRESS").value_or(""), error);
    if (!other) return std::nullopt;
    // In the arguments 0 means that no notification is replaced, the null builders give empty
    // lists of actions and hints, and -1 leaves the expiry to the server.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        other.get(), kNotificationsName, kNotificationsPath, kNotificationsName, "Notify",
        g_variant_new("(susssasa{sv}i)", "another-program", 0u, "", summary.c_str(), "", nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10'000, nullptr, &failure);
    if (reply == nullptr) {
        error = std::string("another program cannot show a notification: ") + failure->message;
        return std::nullopt;
    }
    guint32 identifier = 0;
    g_variant_get(reply, "(u)", &identifier);
    return identifier;
}

// Asks dunst's own property. It also gives 0 when the call fails, so a zero does not show that a
// server is running.
unsigned DesktopStack::displayedCount() {
    std::string error;
    GVariantPtr reply = call(kNotificationsName, kNotificationsPath, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", kDunstInterface, "displayedLength"), G_VARIANT_TYPE("(v)"), error);
    if (!reply) return 0;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return g_variant_get_uint32(value);
}

std::vector<ServerNotification> DesktopStack::history() {
    std::vector<ServerNotification> notifications;
    std::string error;
    GVariantPtr reply = call(kNotificationsName, kNotificationsPath, kDunstInterface, "NotificationListHistory",
                             nullptr, G_VARIANT_TYPE("(aa{sv})"), error);
    if (!reply) return notifications;
    g_autoptr(GVariantIter) entries = nullptr;
    g_variant_get(reply.get(), "(aa{sv})", &entries);
    // The loop releases each entry when it moves on, and the "&s" lookups only borrow from it, so
    // the texts are copied into the notification within the round. A key that is missing leaves
    // its field as it was constructed.
    for (GVariant* entry = nullptr; g_variant_iter_loop(entries, "@a{sv}", &entry);) {
        GVariantDict dictionary;
        g_variant_dict_init(&dictionary, entry);
        ServerNotification notification;
        const gchar* text = nullptr;
        if (g_variant_dict_lookup(&dictionary, "appname", "&s", &text)) notification.applicationName = text;
        if (g_variant_dict_lookup(&dictionary, "summary", "&s", &text)) notification.summary = text;
        if (g_variant_dict_lookup(&dictionary, "body", "&s", &text)) notification.body = text;
        g_variant_dict_lookup(&dictionary, "id", "i", &notification.id);
        g_variant_dict_clear(&dictionary);
        notifications.push_back(std::move(notification));
    }
    return notifications;
}

unsigned DesktopStack::notifyCount() {
    // dunst -print writes each notification that it receives, its id on a line of its own.
    std::stringstream log(daemonLog(m_notificationServer));
    // The log is never emptied, so the count covers the desktop's whole life, across restarts and
    // rows; on a shared desktop only the difference between two counts tells something.
    unsigned count = 0;
    for (std::string line; std::getline(log, line);) count += line.rfind("\tid: ", 0) == 0 ? 1 : 0;
    return count;
}

// The position is dunst's index among the notifications, not a notification's id. A failed call
// fails the test but does not end it.
void DesktopStack::invokeAction(unsigned position) {
    std::string error;
    GVariantPtr reply = call(kNotificationsName, kNotificationsPath, kDunstInterface, "NotificationAction",
                             g_variant_new("(u)", position), nullptr, error);
    if (!reply) ADD_FAILURE() << error;
}

std::vector<std::string> DesktopStack::visibleWindows(const std::string& windowClass) {
    std::vector<std::string> windows;
    std::optional<std::filesystem::path> xdotool = findProgram("xdotool");
    // Without xdotool the result looks like an empty screen; missingProgram() asks for the tool
    // when xfce4-notifyd is used.
    if (!xdotool) return windows;
    // Ends with status 1 when there is none.
    RunResult found = run({xdotool->string(), {"search", "--onlyvisible", "--class", windowClass}, std::nullopt},
                          m_sandbox.environment(), StandardInput::nullDevice());
    std::stringstream lines(found.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) windows.push_back(line);
    }
    return windows;
}

// The coordinates count from the window's top left corner. A failed assertion returns from this
// method only, and the caller goes on.
void DesktopStack::clickWindow(const std::string& window, int x, int y) {
    std::optional<std::filesystem::path> xdotool = findProgram("xdotool");
    ASSERT_TRUE(xdotool);
    RunResult clicked = run({xdotool->string(),
                             {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"},
                             std::nullopt},
                            m_sandbox.environment(), StandardInput::nullDevice());
    ASSERT_TRUE(clicked.exited && clicked.status == 0) << describe(clicked);
}

unsigned DesktopStack::shownCount() {
    if (m_serverKind == NotificationServerKind::dunst) return displayedCount();
    // xfce4-notifyd shows each notification in a window of its own.
    return static_cast<unsigned>(visibleWindows(m_notificationServer.name).size());
}

void DesktopStack::clickDefaultAction() {
    if (m_serverKind == NotificationServerKind::dunst) {
        invokeAction(0);
        return;
    }
    std::vector<std::string> windows = visibleWindows(m_notificationServer.name);
    // With several bubbles it would be unclear which one the click is meant for, so the test must
    // have exactly one on screen.
    ASSERT_EQ(windows.size(), 1u) << "which notification to click";
    std::optional<std::filesystem::path> xdotool = findProgram("xdotool");
    ASSERT_TRUE(xdotool);
    RunResult geometry = run({xdotool->string(), {"getwindowgeometry", "--shell", windows[0]}, std::nullopt},
                             m_sandbox.environment(), StandardInput::nullDevice());
    ASSERT_TRUE(geometry.exited && geometry.status == 0) << describe(geometry);
    int width = 0;
    int height = 0;
    // xdotool prints lines such as "WIDTH=400" and "HEIGHT=80", which put the click at 375, 62.
    std::stringstream lines(geometry.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    // The default action is the button at the bubble's bottom right, labelled with the action's
    // name; a click on the rest of the bubble dismisses it.
    clickWindow(windows[0], width - 25, height - 18);
}

void DesktopStack::dismissOnScreen() {
    if (m_serverKind == NotificationServerKind::dunst) {
        closeLast();
        return;
    }
    std::vector<std::string> windows = visibleWindows(m_notificationServer.name);
    ASSERT_FALSE(windows.empty()) << "nothing on screen to dismiss";
    // Near the top left corner, far from the action's button at the bottom right, so the click
    // dismisses the bubble.
    clickWindow(windows[0], 10, 10);
}

void DesktopStack::chooseInContextMenu(const std::string& entry) {
    // Written before the call, because the menu script that dunst then runs reads it.
    writeFile(m_sandbox.directory() / "menu-choice", entry);
    std::string error;
    GVariantPtr reply =
        call(kNotificationsName, kNotificationsPath, kDunstInterface, "ContextMenuCall", nullptr, nullptr, error);
    if (!reply) ADD_FAILURE() << error;
}

void DesktopStack::closeLast() {
    std::string error;
    GVariantPtr reply =
        call(kNotificationsName, kNotificationsPath, kDunstInterface, "NotificationCloseLast", nullptr, nullptr, error);
    if (!reply) ADD_FAILURE() << error;
}

void DesktopStack::stopNotificationServer() {
    stopDaemon(m_notificationServer);
    // The process has ended by now, but the bus releases the name in its own time; without the
    // wait a test could still find an owner.
    waitUntil([&] { return !hasOwner(kNotificationsName); });
}

// True as well when no agent runs. It needs the connection, so the destructor calls it before
// dropping that.
bool DesktopStack::stopAgent(std::string& error) {
    std::optional<pid_t> agent = ownerPid(kAgentName);
    if (!agent) return true;
    // A tool that the agent started for a click may still be telling it how the click went: ended
    // under it, it would have the bus start another agent, for the centre of the row that is over.
    waitUntil([&] { return !hasRunningChild(*agent); });
    kill(*agent, SIGTERM);
    // Both must hold: the name may be free while the process still finishes its work, and the bus
    // may lag behind the process's end.
    if (waitUntil([&] { return !isRunning(*agent) && !hasOwner(kAgentName); })) return true;
    kill(*agent, SIGKILL);
    // Fails too if the bus has started another agent meanwhile, since the name then has an owner
    // again.
    if (waitUntil([&] { return !hasOwner(kAgentName); })) return true;
    error = "the agent (pid " + std::to_string(*agent) + ") did not end";
    return false;
}

std::unique_ptr<Desktop> startDesktop(NotificationServerKind server, DesktopStack::Markup markup) {
    auto desktop = std::make_unique<Desktop>(server);
    std::string error;
    // On failure the desktop is destroyed on return, which ends the daemons that did come up.
    // Callers have to check for null.
    if (!desktop->stack.start(markup, error)) {
        ADD_FAILURE() << "the test's desktop did not come up: " << error;
        return nullptr;
    }
    return desktop;
}

DesktopRow::~DesktopRow() {
    std::string error;
    // The body runs before the members are destroyed, so the agent has ended before the row's
    // sandbox goes.
    if (!stack.stopAgent(error)) ADD_FAILURE() << error;
}

std::unique_ptr<DesktopRow> nextRow(Desktop& shared) {
    auto row = std::make_unique<DesktopRow>(shared.stack);
    std::string error;
    // On failure the row's destructor runs on return and tries to stop the agent once more, so one
    // stuck agent can be reported twice.
    if (!shared.stack.handTo(row->sandbox, error)) {
        ADD_FAILURE() << "the shared desktop was not handed to the next row: " << error;
        return nullptr;
    }
    return row;
}

std::optional<std::int64_t> storedIdentifier(const Sandbox& sandbox) {
    std::optional<std::int64_t> identifier;
    waitUntil([&] {
        nlohmann::ordered_json listed = sandbox.listCentre();
        // Only a centre with exactly one entry answers the question; with none or several the wait
        // goes on, and the result is none at its deadline.
        if (listed.size() == 1) identifier = listed[0]["id"].get<std::int64_t>();
        return identifier.has_value();
    });
    return identifier;
}

RunResult inTheCentreAlone(Sandbox& sandbox, const std::function<RunResult()>& run) {
    Environment& environment = sandbox.environment();
    // A copy, while the other is a reference into the sandbox. Assigning it back also undoes
    // whatever else the function changed in the environment.
    const Environment before = environment;
    // Reaches only programs that are started from here on; an agent that already runs keeps its
    // own environment.
    environment.set("WRENLY_PRESENTER", "none");
    RunResult result = run();
    environment = before;
    return result;
}

}  // namespace wrenly::test

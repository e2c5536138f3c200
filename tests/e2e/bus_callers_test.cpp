// Other clients of the session bus, as any program of the session may be one: what they tell the
// agent, and what they send in the name of the agent or of the notification server, changes
// nothing that the centre did not record itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/e2e/desktop_stack.hpp"
#include "tests/support/centre_json.hpp"

namespace wrenly::test {
namespace {

constexpr const char* kAgentPath = "/org/wrenly/NotificationCentre";
constexpr const char* kAgentInterface = "org.wrenly.NotificationCentre1";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";

// A client of the test's bus that is none of our programs.
class BusClient {
public:
    explicit BusClient(Sandbox& sandbox) {
        std::string error;
        m_connection = connectToBus(sandbox.environment().get("DBUS_SESSION_BUS_ADDRESS").value_or(""), error);
        EXPECT_TRUE(m_connection) << error;
        m_centre = std::filesystem::canonical(sandbox.centreDirectory()).string();
    }

    /// Calls the agent as the programs do; the D-Bus error's name when it fails, else empty.
    std::string callAgent(const char* method, GVariant* parameters) {
        g_autoptr(GError) failure = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            m_connection.get(), kAgentBusName, kAgentPath, kAgentInterface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 120'000, nullptr, &failure);
        if (reply != nullptr) return "";
        g_autofree gchar* name = g_dbus_error_get_remote_error(failure);
        return name != nullptr ? name : failure->message;
    }

    /// The (tus) entries that name the notifications, with a server's copy as the caller claims it.
    GVariant* entries(const std::vector<std::int64_t>& identifiers, std::uint32_t serverIdentifier = 0,
                      const std::string& instance = "") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(tus)"));
        for (std::int64_t identifier : identifiers) {
            g_variant_builder_add(&builder, "(tus)", static_cast<guint64>(identifier), serverIdentifier,
                                  instance.c_str());
        }
        return g_variant_builder_end(&builder);
    }

    /// Sends a signal to one client alone, naming another's interface.
    void sendSignal(const std::string& destination, const char* path, const char* interface, const char* name,
                    GVariant* parameters) {
        g_autoptr(GError) failure = nullptr;
        EXPECT_TRUE(g_dbus_connection_emit_signal(m_connection.get(), destination.c_str(), path, interface, name,
                                                  parameters, &failure))
            << failure->message;
        EXPECT_TRUE(g_dbus_connection_flush_sync(m_connection.get(), nullptr, nullptr));
    }

    /// The unique name that owns the bus name now.
    std::string ownerOf(const char* name) {
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
        const gchar* owner = "";
        if (reply != nullptr) g_variant_get(reply, "(&s)", &owner);
        return owner;
    }

    /// The server instance as the agent records it: the bus's id and the server's unique name.
    std::string serverInstance() {
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
        const gchar* bus = "";
        if (reply != nullptr) g_variant_get(reply, "(&s)", &bus);
        return std::string(bus) + " " + ownerOf(kNotificationServerBusName);
    }

    const std::string& centre() const { return m_centre; }

    /// Hears the agent's events from now on; a call to the agent answered after that is a bound.
    void listenToTheAgent() {
        m_subscription = g_dbus_connection_signal_subscribe(
            m_connection.get(), kAgentBusName, kAgentInterface, "Event", kAgentPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                const gchar* event = nullptr;
                g_variant_get(parameters, "(&st@a{sv})", &event, nullptr, nullptr);
                static_cast<BusClient*>(data)->m_events.push_back(event);
            },
            this, nullptr);
        ownerOf(kAgentBusName);  // the bus has the match rule once it answers
    }

    /// The agent's events heard so far: those that it sent before it answered the last call.
    std::vector<std::string> events() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return m_events;
    }

    ~BusClient() {
        if (m_subscription != 0) g_dbus_connection_signal_unsubscribe(m_connection.get(), m_subscription);
    }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

private:
    GObjectPtr<GDBusConnection> m_connection;
    std::string m_centre;
    guint m_subscription = 0;
    std::vector<std::string> m_events;
};

class BusCallersTest : public DunstDesktopTest {};

// The resident memory of the process, in KiB.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Whether the process runs with AddressSanitizer's runtime, as the sanitizer build's programs do.
bool underAddressSanitizer(pid_t pid) {
    return readFile("/proc/" + std::to_string(pid) + "/maps").find("libasan") != std::string::npos;
}

TEST_F(BusCallersTest, AWaitingRunHearsNothingThatTheCentreDidNotRecord) {
    enum class Forgery { labelOfNoButton, withdrawalOfAHeldNotification, eventInTheAgentsName };
    struct Case {
        const char* name;
        Forgery forgery;
        std::string refusal;  // the agent's answer to the call, as a D-Bus error name
    };
    const Case cases[] = {
        {"a click on a button that it does not have, once it left the centre unannounced", Forgery::labelOfNoButton,
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a removal of a notification that the centre still holds", Forgery::withdrawalOfAHeldNotification, ""},
        {"a click event sent to the waiting run in the agent's name", Forgery::eventInTheAgentsName, ""},
    };
    std::unique_ptr<Desktop> shared = startDesktop();
    ASSERT_TRUE(shared);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::unique_ptr<DesktopRow> desktop = nextRow(*shared);
        ASSERT_TRUE(desktop);
        Process waiting = desktop->sandbox.startNotifier(
            {"-group", "deploy", "-message", "Deploy?", "-actions", "Deploy,Later", "-wait", "3"},
            StandardInput::nullDevice());
        ASSERT_TRUE(waitUntil([&] { return desktop->stack.displayedCount() == 1; })) << "not shown";
        std::optional<std::int64_t> identifier = storedIdentifier(desktop->sandbox);
        ASSERT_TRUE(identifier);
        BusClient client(desktop->sandbox);

        switch (testCase.forgery) {
            case Forgery::labelOfNoButton: {
                RunResult removed = inTheCentreAlone(desktop->sandbox, [&] {
                    return desktop->sandbox.centre({"remove", "deploy"});
                });
                ASSERT_EQ(removed.status, 0) << describe(removed);
                EXPECT_EQ(client.callAgent("WithdrawClicked",
                                           g_variant_new("(s@a(tus)s)", client.centre().c_str(),
                                                         client.entries({*identifier}), "Deploy; rm -rf ~")),
                          testCase.refusal);
                break;
            }
            case Forgery::withdrawalOfAHeldNotification:
                EXPECT_EQ(client.callAgent("Withdraw", g_variant_new("(s@a(tus))", client.centre().c_str(),
                                                                     client.entries({*identifier}))),
                          testCase.refusal);
                EXPECT_EQ(desktop->stack.displayedCount(), 1u) << "taken off the screen";
                break;
            case Forgery::eventInTheAgentsName: {
                std::string tool;
                for (const auto& [caller, method] : desktop->stack.monitor().busAndAgentCalls()) {
                    if (method == "Present") tool = caller;
                }
                ASSERT_FALSE(tool.empty());
                client.sendSignal(tool, kAgentPath, kAgentInterface, "Event",
                                  g_variant_new("(st@a{sv})", "clicked", static_cast<guint64>(*identifier),
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
                break;
            }
        }
        RunResult result = waiting.finish();
        EXPECT_TRUE(result.exited && result.status == 0) << describe(result);
        EXPECT_EQ(result.standardOutput, "timeout\n");
    }
}

TEST_F(BusCallersTest, ADeliveryNeverReplacesAnotherProgramsNotification) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    std::string error;
    std::optional<std::uint32_t> theirs = desktop->stack.notifyAsAnotherProgram("Theirs", error);
    ASSERT_TRUE(theirs) << error;
    inTheCentreAlone(desktop->sandbox, [&] {
        return desktop->sandbox.notifierSucceeding({"-title", "Ours", "-message", "m"});
    });
    std::optional<std::int64_t> ours = storedIdentifier(desktop->sandbox);
    ASSERT_TRUE(ours);
    desktop->sandbox.notifierSucceeding({"-message", "starts the agent"});

    // Their notification's id, as a caller claims that the centre's notification 999 had it.
    BusClient client(desktop->sandbox);
    EXPECT_EQ(
        client.callAgent("Present", g_variant_new("(st@a(tus))", client.centre().c_str(), static_cast<guint64>(*ours),
                                                  client.entries({999}, *theirs, client.serverInstance()))),
        "");

    std::vector<std::string> shown;
    EXPECT_TRUE(waitUntil([&] {
        shown.clear();
        for (const ServerNotification& notification : desktop->stack.monitor().shown()) {
            shown.push_back(notification.summary);
        }
        std::sort(shown.begin(), shown.end());
        return shown == std::vector<std::string>{"Ours", "Theirs", "Wrenly"};
    })) << testing::PrintToString(shown);
}

TEST_F(BusCallersTest, CallsThatNameTooManyNotificationsAreRefusedAndCostNoMoreMemory) {
    constexpr std::int64_t kNamed = 200'000;
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    desktop->sandbox.notifierSucceeding({"-message", "starts the agent"});
    std::optional<pid_t> agent = desktop->stack.ownerPid(kAgentBusName);
    ASSERT_TRUE(agent);

    std::vector<std::int64_t> named;
    for (std::int64_t identifier = 1; identifier <= kNamed; ++identifier) named.push_back(identifier);
    BusClient client(desktop->sandbox);
    long afterFirst = 0;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        EXPECT_EQ(client.callAgent("Withdraw",
                                   g_variant_new("(s@a(tus))", client.centre().c_str(), client.entries(named, 7, "x"))),
                  "org.freedesktop.DBus.Error.LimitsExceeded");
        if (call == 0) afterFirst = residentKiB(*agent);
    }
    // Reading a call costs memory in proportion to it, which the next one uses again (under
    // AddressSanitizer, which holds freed memory back on purpose, the next one takes more).
    if (!underAddressSanitizer(*agent)) {
        EXPECT_LT(residentKiB(*agent), afterFirst + afterFirst / 10);
    }
    EXPECT_EQ(desktop->stack.displayedCount(), 1u) << "what it shows stays";
}

TEST_F(BusCallersTest, AClickSentInTheServersNameRunsNothing) {
    std::unique_ptr<Desktop> desktop = startDesktop();
    ASSERT_TRUE(desktop);
    std::filesystem::path marker = desktop->sandbox.directory() / "clicked";
    desktop->sandbox.notifierSucceeding({"-message", "m", "-execute", "touch '" + marker.string() + "'"});
    std::vector<NotifyCall> calls = desktop->stack.monitor().notifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].shownAs);

    BusClient client(desktop->sandbox);
    client.listenToTheAgent();
    client.sendSignal(client.ownerOf(kAgentBusName), kServerPath, kNotificationServerBusName, "ActionInvoked",
                      g_variant_new("(us)", *calls[0].shownAs, "default"));
    // Answered after the agent has handled the signal, which came first from the same client; a
    // click that it took would have been told before.
    EXPECT_EQ(client.callAgent("Withdraw", g_variant_new("(s@a(tus))", client.centre().c_str(), client.entries({}))),
              "");
    EXPECT_EQ(client.events(), std::vector<std::string>{});
    EXPECT_EQ(desktop->sandbox.listCentre().size(), 1u) << "a click run took it";
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace wrenly::test

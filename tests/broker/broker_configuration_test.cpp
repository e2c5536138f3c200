// The broker configuration file: what a good file gives, and each refusal naming what is wrong.

#include "broker/broker_configuration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "broker/broker_url.hpp"
#include "tests/support/test_support.hpp"

namespace wrenly {
namespace {

using test::ScopedTempDir;
using test::writeFile;

// Runs the broker configuration reader against real files in a temporary directory, and the broker
// URL parser on its own. The fixture writes a file with a chosen mode and returns its path, which
// the tests hand to readBrokerConfigurationFile; the result is then checked for its values or for
// the text of its error. The last group builds on the same fixture but resets the environment
// before each test, so that the lookup of the path is tested too.
class BrokerConfigurationTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content, mode_t mode = 0600) {
        const std::string path = m_directory / name;
        writeFile(path, content);
        // Setting the mode after the write makes it exact whatever the umask, and resets it when a
        // test writes the same name again.
        chmod(path.c_str(), mode);
        return path;
    }

    ScopedTempDir m_directory;
};

TEST_F(BrokerConfigurationTest, AGoodFileGivesEveryValue) {
    // Only the first line is the password, and its " #1" stays, whereas the " # a comment" after
    // the url in broker.conf is dropped.
    const std::string passwordFile = write("password", "secret #1\nsecond line\n");
    const std::string path = write("broker.conf",
                                   "[broker]\n"
                                   "url = mqtts://broker.example.org:8884   # a comment\n"
                                   "username = build-1.example_x\n"
                                   "password-file = " + passwordFile + "\n"
                                   "ca-file = /etc/ssl/ca.pem\n"
                                   "cert-file = /c.pem\nkey-file = /k.pem\n"
                                   "topic-prefix = site/wrenly\n"
                                   "role = machine\n");
    const auto configuration = readBrokerConfigurationFile(path);
    // An ASSERT, because the lines below dereference the result, which holds only an error message
    // when the reading failed.
    ASSERT_TRUE(configuration) << configuration.error();
    EXPECT_EQ(configuration->host, "broker.example.org");
    EXPECT_EQ(configuration->port, 8884);
    EXPECT_TRUE(configuration->tls);
    EXPECT_EQ(configuration->username, "build-1.example_x");
    EXPECT_EQ(configuration->password, "secret #1");
    EXPECT_EQ(configuration->caFile, "/etc/ssl/ca.pem");
    EXPECT_EQ(configuration->certFile, "/c.pem");
    EXPECT_EQ(configuration->keyFile, "/k.pem");
    EXPECT_EQ(configuration->topicPrefix, "site/wrenly");
    EXPECT_EQ(configuration->role, BrokerConfiguration::Role::machine);
    EXPECT_EQ(configuration->path, path);
}

TEST_F(BrokerConfigurationTest, TheSmallestFileTakesTheDefaults) {
    // No password: the file may be readable by others.
    const auto configuration =
        readBrokerConfigurationFile(write("broker.conf", "[broker]\nurl=mqtt://127.0.0.1\nusername=a\n", 0644));
    ASSERT_TRUE(configuration) << configuration.error();
    // The url has no port, so plain MQTT's standard one is taken.
    EXPECT_EQ(configuration->port, 1883);
    EXPECT_FALSE(configuration->tls);
    EXPECT_FALSE(configuration->password);
    EXPECT_FALSE(configuration->caFile);
    EXPECT_EQ(configuration->topicPrefix, "wrenly");
    EXPECT_EQ(configuration->role, BrokerConfiguration::Role::both);
}

TEST_F(BrokerConfigurationTest, AFileThatCannotBeUsedIsRefusedNamingWhy) {
    // Read permission for the group alone is enough to refuse it. The row that names this file
    // gives broker.conf itself mode 0600, so the refusal can only come from the password file.
    const std::string exposedPasswordFile = write("exposed-password", "secret\n", 0640);
    struct Case {
        const char* name;
        std::string content;
        // The mode of broker.conf, not of a password file that it names.
        mode_t mode;
        std::string expected;  // a part of the refusal
    };
    // The two required keys without the group header. Rows append one more line to them, so that
    // this line alone causes the refusal.
    const std::string good = "url = mqtts://b.example.org\nusername = a\n";
    // Some rows sit right at a limit: 65536 is one above the highest port. The second username
    // line in the row with ".a" replaces the good one before it, or the file would pass. The
    // password row has the same mode 0644 that the smallest file above is accepted with: the mode
    // matters only once the file holds a password.
    const Case cases[] = {
        {"no url", "[broker]\nusername = a\n", 0600, "has no url"},
        {"no username", "[broker]\nurl = mqtts://b.example.org\n", 0600, "has no username"},
        {"plain MQTT to another host", "[broker]\nurl = mqtt://b.example.org\nusername = a\n", 0600, "use mqtts://"},
        {"another scheme", "[broker]\nurl = https://b.example.org\nusername = a\n", 0600, "not an mqtts://"},
        {"a port out of range", "[broker]\nurl = mqtts://b.example.org:65536\nusername = a\n", 0600, "1 to 65535"},
        {"a bad username", "[broker]\nurl = mqtts://b.example.org\nusername = a/b\n", 0600, "not a machine name"},
        {"a username starting with a dot", "[broker]\n" + good + "username = .a\n", 0600, "not a machine name"},
        {"a wildcard in the prefix", "[broker]\n" + good + "topic-prefix = wrenly/#\n", 0600, "wildcard"},
        {"an empty level in the prefix", "[broker]\n" + good + "topic-prefix = a//b\n", 0600, "empty level"},
        {"an unknown key", "[broker]\n" + good + "pasword = x\n", 0600, "a key pasword of which"},
        {"an unknown group", "[broker]\n" + good + "[desktop]\n", 0600, "group [desktop]"},
        {"no [broker] group", "", 0600, "has no [broker] group"},
        {"an unknown role", "[broker]\n" + good + "role = server\n", 0600, "desktop or machine"},
        {"a password in a file readable by others", "[broker]\n" + good + "password = x\n", 0644, "chmod 600"},
        {"a password file readable by others", "[broker]\n" + good + "password-file = " + exposedPasswordFile + "\n",
         0600, "chmod 600 " + exposedPasswordFile},
        {"a missing password file", "[broker]\n" + good + "password-file = /nonexistent/p\n", 0600, "/nonexistent/p"},
        {"both passwords", "[broker]\n" + good + "password = x\npassword-file = /p\n", 0600, "keep one"},
        {"a certificate without its key", "[broker]\n" + good + "cert-file = /c.pem\n", 0600, "without its key-file"},
        {"a key without its certificate", "[broker]\n" + good + "key-file = /k.pem\n", 0600, "without its cert-file"},
        {"not a key file", "url: mqtts://b.example.org\n", 0600, "Cannot read the broker configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row overwrites the same broker.conf, so the mode has to be set anew: the row after
        // the 0644 one needs 0600 again.
        const std::string path = write("broker.conf", c.content, c.mode);
        const auto configuration = readBrokerConfigurationFile(path);
        ASSERT_FALSE(configuration);
        // The refusal names broker.conf even when the fault lies in a password file, whose path
        // then comes in addition.
        EXPECT_NE(configuration.error().find(path), std::string::npos) << configuration.error();
        EXPECT_NE(configuration.error().find(c.expected), std::string::npos) << configuration.error();
    }
}

TEST(BrokerUrlTest, LoopbackHostsMayUsePlainMqtt) {
    for (const char* url : {"mqtt://localhost", "mqtt://127.0.0.1:1884", "mqtt://127.5.6.7", "mqtt://[::1]:1883/"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(parseBrokerUrl(url));
    }
    for (const char* url : {"mqtt://127.1", "mqtt://128.0.0.1", "mqtt://[::2]", "mqtt://localhost.example.org"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(parseBrokerUrl(url));
    }
    // The port is what follows the closing bracket, not the last colon of the address, and the
    // host comes back without its brackets.
    const auto ipv6 = parseBrokerUrl("mqtts://[2001:db8::1]:9000");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host, "2001:db8::1");
    EXPECT_EQ(ipv6->port, 9000);
}

// The environment decides which file is read; these tests change the process's environment.
class BrokerConfigurationPathTest : public BrokerConfigurationTest {
protected:
    // Clearing both variables keeps what one test set from reaching the next. HOME names a
    // directory that is not created, so no configuration of the user running the tests is found.
    void SetUp() override {
        setenv("HOME", (m_directory / "home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("WRENLY_BROKER_CONFIG");
    }
};

TEST_F(BrokerConfigurationPathTest, NoFileMeansNoBroker) {
    EXPECT_EQ(brokerConfigurationPath(), (m_directory / "home/.config/wrenly-notifier/broker.conf").string());
    const auto configuration = readBrokerConfiguration();
    ASSERT_TRUE(configuration) << configuration.error();
    // Two layers: the outer result says that nothing went wrong, the empty inner one that no
    // broker is configured.
    EXPECT_FALSE(*configuration);
}

TEST_F(BrokerConfigurationPathTest, TheFileUnderXdgConfigHomeIsRead) {
    // This takes the place of HOME/.config in the lookup.
    setenv("XDG_CONFIG_HOME", (m_directory / "config").c_str(), 1);
    std::filesystem::create_directories(m_directory / "config/wrenly-notifier");
    write("config/wrenly-notifier/broker.conf", "[broker]\nurl = mqtt://localhost\nusername = a\n");
    const auto configuration = readBrokerConfiguration();
    ASSERT_TRUE(configuration) << configuration.error();
    ASSERT_TRUE(*configuration);
    EXPECT_EQ((*configuration)->host, "localhost");
}

// Unlike a missing file at the default path, which means no broker, one that was asked for by name
// must not be passed over silently. The error gives both the path and the variable to correct.
TEST_F(BrokerConfigurationPathTest, AMissingFileNamedByTheEnvironmentIsAnError) {
    const std::string path = m_directory / "missing.conf";
    setenv("WRENLY_BROKER_CONFIG", path.c_str(), 1);
    const auto configuration = readBrokerConfiguration();
    ASSERT_FALSE(configuration);
    EXPECT_NE(configuration.error().find(path), std::string::npos) << configuration.error();
    EXPECT_NE(configuration.error().find("WRENLY_BROKER_CONFIG"), std::string::npos) << configuration.error();
}

}  // namespace
}  // namespace wrenly

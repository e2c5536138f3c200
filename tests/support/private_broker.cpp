/*
 * Runs a mosquitto broker for one test out of a directory in the sandbox, and decides what
 * happened by reading the broker's log. Users go into a password file, which a later start reads
 * and a running broker reloads on SIGHUP. Starting checks the programs, makes the TLS files if
 * asked, then tries free ports, writing the configuration afresh for each one. The port that
 * worked is kept, and restarting uses it again, so a start has to come before a restart. Log marks
 * are shared by the reload and the subscription waits, so that each looks for news only.
 */
#include "tests/support/private_broker.hpp"

#include <signal.h>

#include <vector>

namespace wrenly::test {
namespace {

// A port taken by another process between our look and mosquitto's bind: try a fresh one.
constexpr int kPortAttempts = 5;

// The names between @ signs are filled in by writeConfiguration(). Since per_listener_settings is
// true, the access settings belong to the listener above them and must stay below its line. The
// subscribe log type is what waitForSubscription() reads.
constexpr const char* kConfiguration =
    R"(# A private broker for one test: loopback only, no anonymous clients, each machine confined to
# its own topics.
per_listener_settings true
persistence true
persistence_location @DIRECTORY@/persistence/
# Started as root, mosquitto would become the package's "mosquitto" user, which cannot write its
# persistence into the test's sandbox; it stays who it is. Ignored when not started as root.
user root
log_dest stderr
log_type error
log_type warning
log_type notice
log_type information
log_type subscribe
log_type unsubscribe
listener @PORT@ 127.0.0.1
allow_anonymous false
password_file @DIRECTORY@/passwords
acl_file @DIRECTORY@/acl
)";

// Appended after kConfiguration, so these lines still fall under its one listener and turn that
// into a TLS listener. The three files come from makeCertificates().
constexpr const char* kTlsConfiguration = R"(cafile @DIRECTORY@/ca.crt
certfile @DIRECTORY@/server.crt
keyfile @DIRECTORY@/server.key
)";

// mosquitto puts the client's user name in place of %u: for user "laptop" the first pattern
// becomes wrenly/post/laptop/#. The topic lines hold for the user named above them, so they have
// to follow the user line.
constexpr const char* kAccessControl =
    R"(# Each machine posts, and reads the answers to its posts, under its own user name only.
pattern write @PREFIX@/post/%u/#
pattern read @PREFIX@/reply/%u/#

# The desktop reads every machine's posts and answers each.
user @DESKTOP@
topic read @PREFIX@/post/#
topic write @PREFIX@/reply/#
)";

// openssl's settings for the test's CA and the server certificate that it signs; none of the
// system's openssl.cnf applies.
constexpr const char* kCertificateSettings = R"([req]
distinguished_name = subject
prompt = no
[subject]
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
authorityKeyIdentifier = keyid
)";

// Only a normal exit with status 0 counts as success; a tool ended by a signal fails too. The
// error text is left alone on success.
bool runTool(const std::string& tool, const std::vector<std::string>& arguments, std::string& error) {
    RunResult result = runSystemTool(tool, arguments);
    if (result.exited && result.status == 0) return true;
    error = tool + " failed: " + describe(result);
    return false;
}

}  // namespace

// Names the first program missing in list order; openssl matters only when certificates have to be
// made.
std::optional<std::string> PrivateBroker::missingProgram(Transport transport) {
    std::vector<const char*> programs = {"mosquitto", "mosquitto_passwd"};
    if (transport == Transport::tls) programs.push_back("openssl");
    for (const char* program : programs) {
        if (!findSystemProgram(program)) return std::string(program) + " is not installed; the broker tests need it";
    }
    return std::nullopt;
}

// The directories are made here rather than in start(), because addUser() may write the password
// file before the broker first starts.
PrivateBroker::PrivateBroker(Sandbox& sandbox, Transport transport)
    : m_sandbox(sandbox),
      m_transport(transport),
      m_directory(sandbox.directory() / "broker"),
      m_server(sandbox.directory() / "mosquitto.log") {
    std::filesystem::create_directories(m_directory / "persistence");
}

// -b takes the password from the command line instead of prompting. -c creates the file and would
// wipe one that exists, so it is passed for the first user only. With no broker running there is
// nothing to reload: the next start reads the file.
bool PrivateBroker::addUser(const std::string& name, const std::string& password, std::string& error) {
    std::filesystem::path passwords = m_directory / "passwords";
    std::vector<std::string> arguments{"-b"};
    if (!std::filesystem::exists(passwords)) arguments.push_back("-c");
    arguments.insert(arguments.end(), {passwords.string(), name, password});
    if (!runTool("mosquitto_passwd", arguments, error)) return false;
    if (!m_server.isRunning()) return true;
    // mosquitto reads its files anew between two rounds of its loop: a client that connects after
    // the reload is logged meets the new password.
    m_server.markOutput();
    // The log is marked before the signal goes out. The line of an earlier reload therefore cannot
    // pass for this one, and a quick reload cannot log its line ahead of the mark.
    kill(m_server.pid(), SIGHUP);
    bool ended = false;
    if (m_server.waitForOutput("Reloading config.", ended)) return true;
    error = "mosquitto did not reload its files; its log:\n" + m_server.output();
    return false;
}

// Makes a self-signed CA, then a server key with a signing request, then the server certificate
// signed by that CA. -nodes leaves the private keys unencrypted, so neither openssl nor mosquitto
// asks for a passphrase.
bool PrivateBroker::makeCertificates(std::string& error) {
    std::filesystem::path settings = m_directory / "openssl.cnf";
    writeFile(settings, kCertificateSettings);
    auto path = [&](const char* name) { return (m_directory / name).string(); };
    const std::vector<std::string> newKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> authority{"req", "-x509", "-config", settings.string(), "-extensions", "authority"};
    authority.insert(authority.end(), newKey.begin(), newKey.end());
    authority.insert(authority.end(), {"-keyout", path("ca.key"), "-out", path("ca.crt"), "-days", "7", "-subj",
                                       "/CN=wrenly-notifier test CA"});
    std::vector<std::string> request{"req", "-new", "-config", settings.string()};
    request.insert(request.end(), newKey.begin(), newKey.end());
    request.insert(request.end(),
                   {"-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=localhost"});
    // The extensions are given at signing, from the [server] section: the request carries none.
    // Clients check the address they connect to against its subjectAltName. A fixed serial spares
    // openssl a serial file.
    std::vector<std::string> signature{"x509",        "-req",
                                       "-in",         path("server.csr"),
                                       "-CA",         path("ca.crt"),
                                       "-CAkey",      path("ca.key"),
                                       "-set_serial", "1",
                                       "-days",       "7",
                                       "-extfile",    settings.string(),
                                       "-extensions", "server",
                                       "-out",        path("server.crt")};
    // The order matters, as signing reads the files of both earlier runs; the first failure skips
    // the rest and leaves its reason in error.
    return runTool("openssl", authority, error) && runTool("openssl", request, error) &&
           runTool("openssl", signature, error);
}

// One set of values fills both templates. m_port must be set by now, since it goes into the
// listener line.
void PrivateBroker::writeConfiguration() {
    std::string configuration = kConfiguration;
    if (m_transport == Transport::tls) configuration += kTlsConfiguration;
    std::map<std::string, std::string> values{{"DIRECTORY", m_directory.string()},
                                              {"PORT", std::to_string(m_port)},
                                              {"PREFIX", kTopicPrefix},
                                              {"DESKTOP", kDesktopUser}};
    writeFile(m_directory / "mosquitto.conf", filledTemplate(configuration, values));
    writeFile(m_directory / "acl", filledTemplate(kAccessControl, values));
}

// Makes one attempt on m_port. On failure the process is stopped and its log copied into error,
// while portTaken tells start() whether another port could help.
bool PrivateBroker::startOnPort(std::string& error, bool& portTaken) {
    portTaken = false;
    writeConfiguration();
    Command server{
        findSystemProgram("mosquitto")->string(), {"-c", (m_directory / "mosquitto.conf").string()}, std::nullopt};
    if (!m_server.start(server, systemEnvironment(), error)) return false;
    bool ended = false;
    // Logged once every listener is open.
    if (m_server.waitForOutput(" running", ended)) return true;
    // Both signs are needed: mosquitto has ended and its log blames the address. A broker that
    // merely ran out of time is not reported as a port clash.
    portTaken = ended && m_server.output().find("Address already in use") != std::string::npos;
    error = std::string("mosquitto did not come up") + (ended ? " (it ended)" : " in time") + "; its log:\n" +
            m_server.output();
    m_server.stop();
    return false;
}

bool PrivateBroker::start(std::string& error) {
    if (std::optional<std::string> missing = missingProgram(m_transport)) {
        error = *missing;
        return false;
    }
    // mosquitto refuses to start without its password file: a broker with no users yet has an empty one.
    if (!std::filesystem::exists(m_directory / "passwords")) writeFile(m_directory / "passwords", "");
    if (m_transport == Transport::tls && !makeCertificates(error)) return false;
    // Only a lost race for the port leads to another round; any other failure returns at once.
    // After the fifth clash, error still holds the message and log of the last attempt.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        std::optional<std::uint16_t> port = unusedLoopbackPort(error);
        if (!port) return false;
        m_port = *port;
        bool portTaken = false;
        if (startOnPort(error, portTaken)) return true;
        if (!portTaken) return false;
    }
    return false;
}

// Keeps m_port, so clients can reconnect to the address they know, and therefore does not move to
// a fresh port when this one is taken. The persistence directory stays in place, which lets the
// new process load what the old one saved.
bool PrivateBroker::restart(std::string& error) {
    m_server.stop();
    bool portTaken = false;
    if (startOnPort(error, portTaken)) return true;
    if (portTaken)
        error = "another process took port " + std::to_string(m_port) + " while the broker was stopped; " + error;
    return false;
}

std::filesystem::path PrivateBroker::caFile() const {
    return m_transport == Transport::tls ? m_directory / "ca.crt" : std::filesystem::path();
}

// Looks for the whole end of mosquitto's log line, such as ": laptop 1 wrenly/reply/laptop/#" and
// its newline. The leading colon and space keep the id "top" from matching "laptop", and the
// newline keeps a filter from matching a longer one.
bool PrivateBroker::waitForSubscription(const std::string& clientId, const std::string& topicFilter, int qos,
                                        std::chrono::milliseconds deadline) {
    bool ended = false;
    bool subscribed =
        m_server.waitForOutput(": " + clientId + " " + std::to_string(qos) + " " + topicFilter + "\n", ended, deadline);
    // Moving the mark uses up this subscription, so a wait after a reconnect needs a new log line.
    // A wait that fails leaves the mark where it was.
    if (subscribed) m_server.markOutput();
    return subscribed;
}

}  // namespace wrenly::test

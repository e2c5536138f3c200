/*
 * Finds the broker's key file, checks it and turns it into a BrokerConfiguration, or into one
 * sentence that says what is wrong. readBrokerConfiguration settles the path and treats a missing
 * default file as no configuration; readBrokerConfigurationFile does the reading. It refuses
 * unknown groups and keys before it looks at any value, then takes the values one by one through
 * Reader and stops at the first problem. The password comes last, because a file that holds or
 * points to one must first prove closed to other users.
 */
#include "broker/broker_configuration.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include "broker/broker_topics.hpp"
#include "broker/broker_url.hpp"
#include "system/glib_handles.hpp"
#include "system/xdg_base_directory.hpp"

namespace wrenly {
namespace {

constexpr const char* kGroup = "broker";
// Every key that is read below must stand here too, or the file is refused before its value is
// looked at. A new key also raises the array's size.
constexpr std::array<std::string_view, 9> kKeys = {"url",      "username", "password-file", "password", "ca-file",
                                                  "cert-file", "key-file", "topic-prefix",  "role"};
// A password longer than this is a wrong file (a key, a log), not a password.
constexpr std::streamsize kPasswordFileLimit = 4096;

struct GKeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
// Frees the strings as well as the array that holds them. The unique_ptr is declared over gchar*,
// which makes its pointer the gchar** that GLib returns.
struct GStrvFree {
    void operator()(gchar** list) const { g_strfreev(list); }
};

using Unexpected = tl::unexpected<std::string>;

// For "  a b " the first kept index is 2 and the last 4, so 3 characters remain: "a b". Text of
// blanks alone gives an empty string, as the length could not be worked out without a first index.
std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

/// `~/` at the start stands for the home directory, as in a shell.
std::string expandedPath(const std::string& path) {
    // The cut leaves the slash in place: "~/ca.pem" becomes the home directory followed by
    // "/ca.pem". A bare "~" and "~name/" stay as they are.
    if (!path.starts_with("~/")) return path;
    return std::string(g_get_home_dir()) + path.substr(1);
}

/// Files that hold a secret must be for the user's eyes alone.
std::optional<std::string> exposure(const std::string& path, const std::string& what) {
    // Gives the problem as a whole sentence, or none when the file is private. A failing stat
    // counts as a problem, so a missing file is reported here and not passed on.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return "Cannot read " + what + " " + path + ": " + std::strerror(errno) + ".";
    }
    // Any single permission of group or others is enough to refuse: 0600 and 0400 pass, while 0640
    // leaves 0040 and is refused. The mode is that of a symbolic link's target, as stat follows
    // links.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return std::nullopt;
    char mode[8];
    // The mask leaves at most four octal digits, which fit the buffer with their terminator.
    g_snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "Refusing " + what + " " + path + ": it holds a password but other users have access to it (mode " +
           mode + "); run chmod 600 " + path + ".";
}

// Reads the [broker] group and words its refusals. It keeps a reference to the path and a borrowed
// key file, so both must outlive it.
class Reader {
public:
    Reader(const std::string& path, GKeyFile* file) : m_path(path), m_file(file) {}

    // The problem is the rest of the sentence and starts with its verb, as in "has no [broker]
    // group"; the full stop is added here.
    std::string refusal(const std::string& problem) const {
        return "The broker configuration " + m_path + " " + problem + ".";
    }

    /// The key's value with an inline comment ("value   # note") and the spaces around it taken off,
    /// or none when the key is absent.
    std::optional<std::string> value(const char* key, bool keepComment = false) const {
        // Absent and empty are kept apart: none lets the caller use a default, while an empty
        // string is a key written without a value, which callers can refuse.
        if (!g_key_file_has_key(m_file, kGroup, key, nullptr)) return std::nullopt;
        GCharPtr raw(g_key_file_get_string(m_file, kGroup, key, nullptr));
        if (!raw) return std::string();
        std::string_view text = raw.get();
        if (!keepComment) {
            // A # starts a comment only after a space or tab, so "a#b" stays whole and the search
            // goes on to the next one. In "desktop   # note" the # is at index 10, and what is
            // left of it is trimmed to "desktop".
            for (size_t hash = text.find('#'); hash != std::string_view::npos; hash = text.find('#', hash + 1)) {
                if (hash > 0 && (text[hash - 1] == ' ' || text[hash - 1] == '\t')) {
                    text = text.substr(0, hash);
                    break;
                }
            }
        }
        // The trimmed copy must be made here, since the view points into the raw buffer, which is
        // freed on return. A value that keeps its comment still loses the blanks around it.
        return trimmed(text);
    }

    // Has three outcomes: an error for an empty value, a success holding none for an absent key,
    // and a success holding the expanded path. Callers test the outer result before the inner one.
    // Whether the file exists is not asked.
    tl::expected<std::optional<std::string>, std::string> path(const char* key) const {
        std::optional<std::string> text = value(key);
        if (!text) return std::optional<std::string>();
        if (text->empty()) return Unexpected(refusal(std::string("has an empty ") + key));
        return std::optional<std::string>(expandedPath(*text));
    }

private:
    const std::string& m_path;
    GKeyFile* m_file;
};

// The password is the first line alone. Just the newline is dropped, so blanks at its ends belong
// to the password, unlike one given inline.
tl::expected<std::string, std::string> readPasswordFile(const std::string& path) {
    if (std::optional<std::string> problem = exposure(path, "the broker password file")) return Unexpected(*problem);
    std::ifstream input(path, std::ios::binary);
    std::string line;
    // An empty file fails here, as getline reads nothing. A file that starts with a newline gives
    // an empty line and is refused further down.
    if (!input || !std::getline(input, line)) {
        return Unexpected("Cannot read the broker password file " + path + ": it is empty or unreadable.");
    }
    if (line.size() > static_cast<size_t>(kPasswordFileLimit)) {
        return Unexpected("The broker password file " + path + " holds more than a password on its first line.");
    }
    if (line.empty()) return Unexpected("The broker password file " + path + " has an empty first line.");
    return line;
}

std::optional<std::string> topicPrefixProblem(const std::string& prefix) {
    // Must be first: the later checks take the first and last characters, which an empty string
    // does not have.
    if (prefix.empty()) return "has an empty topic-prefix";
    if (prefix.find_first_of("+#") != std::string::npos) {
        return "has a topic-prefix with a wildcard (+ or #), which would reach other users' topics";
    }
    if (prefix.front() == '$') return "has a topic-prefix starting with $, which brokers keep for themselves";
    // Slashes separate levels, so "/a", "a/" and "a//b" each hold an empty one, while "a/b"
    // passes.
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos) {
        return "has a topic-prefix with an empty level (a / at an end or two together)";
    }
    return std::nullopt;
}

}  // namespace

std::string brokerConfigurationPath() {
    const char* named = std::getenv("WRENLY_BROKER_CONFIG");
    // An empty variable counts as unset. The path is returned as given: a "~/" in it is not
    // expanded here.
    if (named != nullptr && *named != '\0') return named;
    return xdgBaseDirectory("XDG_CONFIG_HOME", ".config") + "/wrenly-notifier/broker.conf";
}

tl::expected<std::optional<BrokerConfiguration>, std::string> readBrokerConfiguration() {
    const std::string path = brokerConfigurationPath();
    const char* named = std::getenv("WRENLY_BROKER_CONFIG");
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        // Only a missing file at the default path means that no broker is configured. A file that
        // the variable names must exist, and any other failure, such as a directory without
        // access, is an error for both.
        if (errno == ENOENT && (named == nullptr || *named == '\0')) return std::optional<BrokerConfiguration>();
        return Unexpected("Cannot read the broker configuration " + path +
                          (named != nullptr && *named != '\0' ? " named by WRENLY_BROKER_CONFIG: " : ": ") +
                          std::strerror(errno) + ".");
    }
    // Wraps the configuration in an optional to match this function's type; an error passes
    // through unchanged.
    return readBrokerConfigurationFile(path).map([](BrokerConfiguration c) { return std::optional(std::move(c)); });
}

tl::expected<BrokerConfiguration, std::string> readBrokerConfigurationFile(const std::string& path) {
    std::unique_ptr<GKeyFile, GKeyFileFree> file(g_key_file_new());
    GErrorPtr error;
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, GErrorSlot(error))) {
        return Unexpected("Cannot read the broker configuration " + path + ": " + error->message + ".");
    }
    const Reader reader(path, file.get());

    std::unique_ptr<gchar*, GStrvFree> groups(g_key_file_get_groups(file.get(), nullptr));
    // A misspelt group is refused rather than skipped, since its settings would otherwise have no
    // effect and nobody would be told.
    for (gchar** group = groups.get(); *group != nullptr; ++group) {
        if (std::strcmp(*group, kGroup) != 0) {
            return Unexpected(reader.refusal("has a group [" + std::string(*group) + "] of which nothing is known (only [broker])"));
        }
    }
    // Needed before the keys are listed: for a group that does not exist GLib returns null, which
    // the loop below would dereference.
    if (!g_key_file_has_group(file.get(), kGroup)) return Unexpected(reader.refusal("has no [broker] group"));
    std::unique_ptr<gchar*, GStrvFree> keys(g_key_file_get_keys(file.get(), kGroup, nullptr, nullptr));
    for (gchar** key = keys.get(); *key != nullptr; ++key) {
        bool known = false;
        for (std::string_view name : kKeys) known = known || name == *key;
        if (!known) return Unexpected(reader.refusal("has a key " + std::string(*key) + " of which nothing is known"));
    }

    BrokerConfiguration configuration;
    configuration.path = path;

    const std::optional<std::string> url = reader.value("url");
    // The one required key besides username. The example in the message shows the form that it
    // takes.
    if (!url || url->empty()) return Unexpected(reader.refusal("has no url (url = mqtts://HOST[:PORT])"));
    tl::expected<BrokerAddress, std::string> address = parseBrokerUrl(*url);
    // The parser's error is worded to follow "that", so its text has to stay the end of a
    // sentence.
    if (!address) return Unexpected(reader.refusal("has a url " + *url + " that " + address.error()));
    configuration.host = address->host;
    configuration.port = address->port;
    configuration.tls = address->tls;

    const std::optional<std::string> username = reader.value("username");
    if (!username || username->empty()) {
        return Unexpected(reader.refusal("has no username (this machine's own user on the broker)"));
    }
    if (!isMachineName(*username)) {
        return Unexpected(reader.refusal("has a username " + *username +
                                         " that is not a machine name (a letter or digit, then up to 63 letters, "
                                         "digits, dots, underscores or hyphens)"));
    }
    configuration.username = *username;

    // Without the key the configuration keeps the prefix it was made with; a key with an empty
    // value is refused, not read as the default. The role below works the same way.
    if (std::optional<std::string> prefix = reader.value("topic-prefix")) {
        if (std::optional<std::string> problem = topicPrefixProblem(*prefix)) return Unexpected(reader.refusal(*problem));
        configuration.topicPrefix = *prefix;
    }

    if (std::optional<std::string> role = reader.value("role")) {
        if (*role == "desktop") {
            configuration.role = BrokerConfiguration::Role::desktop;
        } else if (*role == "machine") {
            configuration.role = BrokerConfiguration::Role::machine;
        } else {
            return Unexpected(reader.refusal("has a role " + *role + " (it takes desktop or machine)"));
        }
    }

    // Each pair holds a pointer to its member, so the assignment writes into the configuration
    // although the pairs are copies. An absent key assigns none.
    for (auto [key, member] : {std::pair{"ca-file", &configuration.caFile}, std::pair{"cert-file", &configuration.certFile},
                               std::pair{"key-file", &configuration.keyFile}}) {
        auto value = reader.path(key);
        if (!value) return Unexpected(value.error());
        *member = *value;
    }
    // A client certificate is of no use without its private key, nor the key without it, so one
    // alone is refused and the message names the one that is there.
    if (configuration.certFile.has_value() != configuration.keyFile.has_value()) {
        return Unexpected(reader.refusal(configuration.certFile ? "has a cert-file without its key-file"
                                                                : "has a key-file without its cert-file"));
    }

    // A password given inline is taken whole: it may hold " #".
    const std::optional<std::string> password = reader.value("password", true);
    auto passwordFile = reader.path("password-file");
    if (!passwordFile) return Unexpected(passwordFile.error());
    // Tests that the keys are there, not that they hold something: even an empty password next to
    // a password-file is refused.
    if (password && *passwordFile) {
        return Unexpected(reader.refusal("has both password and password-file (keep one)"));
    }
    // Either key makes the configuration itself subject to the check; without one, a file of mode
    // 0644 passes. The file that password-file names is checked on its own in readPasswordFile.
    if (password || *passwordFile) {
        if (std::optional<std::string> problem = exposure(path, "the broker configuration")) {
            return Unexpected(*problem);
        }
    }
    // With neither key the password is left as the configuration was made, which is no error.
    if (password) {
        configuration.password = *password;
    } else if (*passwordFile) {
        tl::expected<std::string, std::string> read = readPasswordFile(**passwordFile);
        // The error is already a full sentence, so a second one is added to say which
        // configuration named the file.
        if (!read) return Unexpected(read.error() + " It is the password-file of the broker configuration " + path + ".");
        configuration.password = *read;
    }
    return configuration;
}

}  // namespace wrenly

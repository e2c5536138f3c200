#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace wrenly {

/// Where this user's posts travel between machines: an MQTT v5 broker, the credentials of this
/// machine's (or the desktop's) own user on it, and the topics' first levels.
struct BrokerConfiguration {
    std::string host;
    std::uint16_t port = 8883;
    bool tls = true;
    std::string username;
    std::optional<std::string> password;
    std::optional<std::string> caFile, certFile, keyFile;
    std::string topicPrefix = "wrenly";
    /// Which side of the broker this user's programs take: the desktop subscribes, a machine
    /// publishes; both when the file does not say.
    enum class Role { both, desktop, machine } role = Role::both;
    std::string path;  // the file it came from, for messages
};

/// None when no broker is configured; an error (a whole sentence naming the file and what to
/// check) when the file is there but cannot be used.
tl::expected<std::optional<BrokerConfiguration>, std::string> readBrokerConfiguration();

/// The path that would be read, whether or not it exists: $WRENLY_BROKER_CONFIG when set and not
/// empty, else broker.conf in wrenly-notifier/ under $XDG_CONFIG_HOME (~/.config by default).
std::string brokerConfigurationPath();

/// Reads the file at `path`, which must exist.
tl::expected<BrokerConfiguration, std::string> readBrokerConfigurationFile(const std::string& path);

}  // namespace wrenly

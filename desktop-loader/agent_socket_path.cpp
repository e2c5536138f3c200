#include "desktop-loader/agent_socket_path.hpp"

#include <sys/un.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace wrenly {
namespace {

// The address's parts without its guid=... key, which names the bus's instance, not where it
// listens: a key to compare addresses by, not an address.
std::string withoutGuid(std::string_view address) {
    std::string kept;
    std::size_t start = 0;
    while (start < address.size()) {
        std::size_t end = std::min(address.find_first_of(",;", start), address.size());
        std::string_view part = address.substr(start, end - start);
        if (!part.starts_with("guid=")) {
            kept += part;
            kept += end < address.size() ? address[end] : ',';
        }
        start = end + 1;
    }
    return kept;
}

// FNV-1a: a name, not a secret; the directory's rights are what keep others out.
std::uint64_t nameHash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace

std::optional<std::string> agentSocketDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') return std::nullopt;
    return std::string(runtime) + "/wrenly-notifier";
}

std::optional<std::string> agentSocketPath(const std::string& busAddress, const std::string& centreDirectory) {
    std::optional<std::string> directory = agentSocketDirectory();
    if (!directory) return std::nullopt;
    std::string key = withoutGuid(busAddress);
    key += '\0';
    key += centreDirectory;
    char name[32];
    std::snprintf(name, sizeof name, "/agent-%016llx", static_cast<unsigned long long>(nameHash(key)));
    std::string path = *directory + name;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    return path;
}

}  // namespace wrenly

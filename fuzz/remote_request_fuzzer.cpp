// A request from another machine, as the agent's remote socket and its broker subscription read
// it: a request that is taken carries data alone (a host name by RFC 1123, names rather than files, an http or https
// URL, texts within their sizes), and a refusal is answered on exactly one line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/notify_content.hpp"
#include "agent/remote_protocol.hpp"
#include "fuzz/fuzz_check.hpp"

using wrenly::fuzz::require;

namespace {

bool isName(const std::optional<std::string>& name) {
    return !name || (name->find('/') == std::string::npos && !name->empty() && name->front() != '.');
}

bool isOneLine(const std::string& answer) {
    return !answer.empty() && answer.back() == '\n' && answer.find('\n') == answer.size() - 1;
}

}  // namespace

namespace {

void check(std::string_view line, wrenly::RequestChannel channel) {
    std::string refusal;
    std::optional<wrenly::RemoteRequest> request = wrenly::readRemoteRequest(line, refusal, channel);
    if (!request) {
        require(!refusal.empty(), "a refused request has a reason");
        require(isOneLine(wrenly::remoteError(refusal)), "a refusal is answered on one line");
        return;
    }
    require(line.size() <= wrenly::kMostRemoteRequestBytes, "a request that is taken is within the limit");
    using Kind = wrenly::RemoteRequest::Kind;
    if (request->kind == Kind::subscribeOutcome) {
        require(channel == wrenly::RequestChannel::socket, "a subscription comes only through the socket");
        require(request->identifier > 0, "a subscription names an id");
        return;
    }
    if (channel == wrenly::RequestChannel::broker) {
        require(request->host.empty(), "through the broker, a request's own host is never taken");
        require(wrenly::isUuid(request->uuid), "through the broker, a request has a UUID");
    } else {
        require(wrenly::isHostName(request->host), "a request's host is a host name");
        require(request->uuid.empty(), "through the socket, a request has no UUID");
    }
    if (request->kind == Kind::withdraw) return;
    require(request->message.has_value(), "a post has a message");
    require(isName(request->soundName) && isName(request->icon), "a sound and an icon are names, never files");
    require(!request->open || request->open->starts_with("http://") || request->open->starts_with("https://"),
            "a URL to open is an http or https one");
    require(!request->title || request->title->size() <= wrenly::kShownTextBytes, "a title is within its size");
    for (const std::string& label : request->actions) {
        require(!label.empty() && label.find(',') == std::string::npos, "a label is not empty and has no comma");
    }
    require(isOneLine(wrenly::remoteAcknowledgement(1)), "an acknowledgement is one line");
}

}  // namespace

// The same bytes as a line of the socket and as a message's payload through the broker.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    check(line, wrenly::RequestChannel::socket);
    check(line, wrenly::RequestChannel::broker);
    return 0;
}

/*
 * Turns one line of JSON from another machine into a checked RemoteRequest, and builds the
 * one-line JSON answers that go back. readRemoteRequest checks size, encoding, JSON, version and
 * kind in that order, and the first failure puts its reason in the caller's refusal string.
 * RequestReader carries the state between checks: it remembers each name asked for, so that
 * nothingElse, run last, can refuse whatever remains. A new field needs a read in its kind's
 * branch, or requests with it are refused. The answers share startAnswer, which leaves an object
 * open, and writeLine, which needs it closed.
 */
#include "agent/remote_protocol.hpp"

#include <glib.h>
#include <json-glib/json-glib.h>

#include <array>
#include <memory>
#include <set>

#include "agent/notify_content.hpp"

namespace wrenly {
namespace {

// Fields that would make a notification from elsewhere run or open something here: named in the
// refusal, so that whoever wrote the request learns that they never travel.
constexpr std::array kCodeFields = {"command", "execute", "activate", "bundleID", "sender", "path",
                                    "file", "appIcon", "contentImage", "soundFile", "image"};
// The bound is inclusive: a "timeout" of 2147483 passes and 2147484 is refused. It fits in 32
// bits, so the cast in readPost loses nothing.
constexpr std::uint32_t kMostDisplaySeconds = 2'147'483;
// Also bounds the search for duplicates in labels(), which compares each label with all earlier
// ones: at most 120 comparisons for 16 labels.
constexpr std::size_t kMostActions = 16;

struct ParserDeleter {
    void operator()(JsonParser* parser) const { g_object_unref(parser); }
};
struct GeneratorDeleter {
    void operator()(JsonGenerator* generator) const { g_object_unref(generator); }
};
struct BuilderDeleter {
    void operator()(JsonBuilder* builder) const { g_object_unref(builder); }
};
// A JsonNode is a boxed type, not a GObject, so it needs its own unref.
struct NodeDeleter {
    void operator()(JsonNode* node) const { json_node_unref(node); }
};

/// Reads the members of one request; each check says what was wrong.
class RequestReader {
public:
    // Takes no ownership: the parser that owns the object and the caller's refusal string must
    // both outlive the reader.
    RequestReader(JsonObject* object, std::string& refusal) : m_object(object), m_refusal(refusal) {}

    // Returns false so that a failed check can record its reason and leave in one statement. A
    // later call would overwrite the reason, so callers stop at the first false.
    bool refuse(const std::string& reason) {
        m_refusal = reason;
        return false;
    }

    bool has(const char* name) { return json_object_has_member(m_object, name); }

    /// A member that must be a string when it is there, of at most `most` bytes.
    bool text(const char* name, std::size_t most, std::optional<std::string>& value) {
        // The name is noted before the member is looked up, so an optional field counts as known
        // whether or not it is there. An absent member is a success that leaves the value empty.
        m_read.insert(name);
        JsonNode* node = json_object_get_member(m_object, name);
        if (node == nullptr) return true;
        // The node type is tested first, because only a value node has a value type. An explicit
        // JSON null is no value node, so it is refused here and not taken as absent.
        if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) {
            return refuse(std::string("\"") + name + "\" is not a string");
        }
        std::string read = json_node_get_string(node);
        if (read.size() > most) {
            return refuse(std::string("\"") + name + "\" is longer than " + std::to_string(most) + " bytes");
        }
        value = std::move(read);
        return true;
    }

    // Follows the same rules as text(): absent is fine, null is refused. The type must be exactly
    // a 64-bit integer, so 5 passes while 5.0 and "5" do not. Ranges are left to the callers.
    bool integer(const char* name, std::optional<std::int64_t>& value) {
        m_read.insert(name);
        JsonNode* node = json_object_get_member(m_object, name);
        if (node == nullptr) return true;
        if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_INT64) {
            return refuse(std::string("\"") + name + "\" is not a whole number");
        }
        value = json_node_get_int(node);
        return true;
    }

    // Appends the labels in the order sent, which is kept. On a refusal the labels before the bad
    // one are already in values, so the caller must drop the whole request, as readRemoteRequest
    // does.
    bool labels(const char* name, std::vector<std::string>& values) {
        m_read.insert(name);
        JsonNode* node = json_object_get_member(m_object, name);
        if (node == nullptr) return true;
        if (!JSON_NODE_HOLDS_ARRAY(node)) return refuse(std::string("\"") + name + "\" is not an array");
        JsonArray* array = json_node_get_array(node);
        guint count = json_array_get_length(array);
        if (count > kMostActions) {
            return refuse(std::string("\"") + name + "\" has more than " + std::to_string(kMostActions) + " labels");
        }
        for (guint index = 0; index < count; ++index) {
            JsonNode* element = json_array_get_element(array, index);
            if (!JSON_NODE_HOLDS_VALUE(element) || json_node_get_value_type(element) != G_TYPE_STRING) {
                return refuse(std::string("\"") + name + "\" holds something else than strings");
            }
            std::string label = json_node_get_string(element);
            // As -actions takes them: the store keeps labels separated by commas.
            bool control = false;
            // The character is unsigned so that the bytes of UTF-8 letters, 0x80 and up, do not
            // turn negative and count as control characters.
            for (unsigned char character : label) control = control || character < 0x20 || character == 0x7f;
            if (label.empty() || label.size() > kShownTextBytes || label.find(',') != std::string::npos || control) {
                return refuse(std::string("\"") + name +
                              "\" holds a label that is empty, too long, or has a comma or a control character");
            }
            for (const std::string& earlier : values) {
                if (earlier == label) return refuse(std::string("\"") + name + "\" holds a label twice");
            }
            values.push_back(std::move(label));
        }
        return true;
    }

    /// Refuses any member that no read asked for.
    bool nothingElse() {
        // These go first so that "command" gets the reason why it is refused, and not just the
        // "unknown field" of the loop below. A field that some read asked for is let through here.
        for (const char* field : kCodeFields) {
            if (has(field) && !m_read.contains(field)) {
                return refuse(std::string("\"") + field +
                              "\" never travels: a notification from another machine carries data, never code, "
                              "files or another sender");
            }
        }
        // Only the list is freed at the end of the scope; the names in it still belong to the
        // object.
        g_autoptr(GList) members = json_object_get_members(m_object);
        for (GList* member = members; member != nullptr; member = member->next) {
            auto* name = static_cast<const char*>(member->data);
            if (!m_read.contains(name)) return refuse(std::string("unknown field \"") + name + "\"");
        }
        return true;
    }

private:
    JsonObject* m_object;
    std::string& m_refusal;
    std::set<std::string> m_read;
};

/// A name of an icon or sound in a theme: a file or a path never is one.
bool isThemeName(const std::string& name) {
    // Refusing a leading dot rules out "." and "..", and with the separators refused below, no
    // name can lead out of a directory.
    if (name.empty() || name.front() == '.') return false;
    for (unsigned char character : name) {
        if (character == '/' || character == '\\' || character < 0x20 || character == 0x7f) return false;
    }
    return true;
}

bool isWebUrl(const std::string& text) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (uri == nullptr) return false;
    std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    // Looks at the text as sent and not at the parsed URI, since the text is what the request
    // keeps: a space, tab or newline in it is refused wherever it stands.
    for (unsigned char character : text) {
        if (character <= 0x20 || character == 0x7f) return false;
    }
    return (scheme == "http" || scheme == "https") && host != nullptr && *host != '\0';
}

// Fills the request's post fields in two passes: first types and lengths, then what the values
// mean. It returns false with the reason set at the first problem, and the request is then half
// filled and must not be used.
bool readPost(RequestReader& reader, RemoteRequest& request) {
    std::optional<std::string> urgency;
    std::optional<std::int64_t> timeout;
    // The chain stops at the first read that fails, so the refusal names that field. Urgency and
    // timeout go to locals, as they are converted below before they reach the request.
    if (!reader.text("title", kShownTextBytes, request.title) ||
        !reader.text("subtitle", kShownTextBytes, request.subtitle) ||
        !reader.text("message", kShownMessageBytes, request.message) ||
        !reader.text("sound", kShownTextBytes, request.soundName) ||
        !reader.text("group", kShownTextBytes, request.group) || !reader.text("urgency", 16, urgency) ||
        !reader.integer("timeout", timeout) || !reader.text("icon", kShownTextBytes, request.icon) ||
        !reader.labels("actions", request.actions) || !reader.text("open", kShownTextBytes, request.open)) {
        return false;
    }
    // Only a missing message is refused; an empty string passes.
    if (!request.message) return reader.refuse("a post has no \"message\"");
    if (request.soundName && !isThemeName(*request.soundName)) {
        return reader.refuse("\"sound\" is not a sound's name: a sound from another machine is never a file");
    }
    if (request.icon && !isThemeName(*request.icon)) {
        return reader.refuse("\"icon\" is not an icon's name: an icon from another machine is never a file");
    }
    if (urgency) {
        request.urgency = urgencyNamed(*urgency);
        if (!request.urgency) return reader.refuse("\"urgency\" is none of low, normal and critical");
    }
    if (timeout) {
        // The range is checked on the signed 64-bit value, before the cast: a -1 cast first would
        // become 4294967295.
        if (*timeout < 0 || *timeout > kMostDisplaySeconds) {
            return reader.refuse("\"timeout\" is not between 0 and " + std::to_string(kMostDisplaySeconds));
        }
        request.displaySeconds = static_cast<std::uint32_t>(*timeout);
    }
    if (request.open && !isWebUrl(*request.open)) {
        return reader.refuse("\"open\" is not an http or https URL: a click never opens anything else that "
                             "another machine sent");
    }
    // The scheme in lower case, as it is checked: what opens it later need not know that case does not matter.
    if (request.open) {
        std::size_t schemeEnd = request.open->find(':');
        for (std::size_t index = 0; index < schemeEnd; ++index) {
            (*request.open)[index] = g_ascii_tolower((*request.open)[index]);
        }
    }
    return true;
}

// The builder's object must be closed by now, as an unfinished tree has no root to give. The
// generator is left at its compact form and escapes newlines inside strings, so the one added here
// is the only one and the answer stays one line.
std::string writeLine(JsonBuilder* builder) {
    std::unique_ptr<JsonNode, NodeDeleter> root(json_builder_get_root(builder));
    std::unique_ptr<JsonGenerator, GeneratorDeleter> generator(json_generator_new());
    json_generator_set_root(generator.get(), root.get());
    g_autofree char* text = json_generator_to_data(generator.get(), nullptr);
    return std::string(text) + "\n";
}

// Opens the object and writes the two members that all answers share. The caller adds its own
// members and must end the object before writeLine.
std::unique_ptr<JsonBuilder, BuilderDeleter> startAnswer(const char* answer) {
    std::unique_ptr<JsonBuilder, BuilderDeleter> builder(json_builder_new());
    json_builder_begin_object(builder.get());
    json_builder_set_member_name(builder.get(), "version");
    json_builder_add_int_value(builder.get(), kRemoteProtocolVersion);
    json_builder_set_member_name(builder.get(), "answer");
    json_builder_add_string_value(builder.get(), answer);
    return builder;
}

}  // namespace

bool isHostName(std::string_view text) {
    if (text.empty() || text.size() > kMostHostNameBytes) return false;
    std::size_t labelStart = 0;
    // Runs one step past the last character, so that the end of the text closes the last label
    // just as a dot does. For "a." the dot closes "a", then the end finds a label of length 0 and
    // the name is refused.
    for (std::size_t index = 0; index <= text.size(); ++index) {
        if (index == text.size() || text[index] == '.') {
            std::size_t length = index - labelStart;
            // The zero length is tested first, and the two character reads rely on it: after a
            // final dot, labelStart is already past the end of the text.
            if (length == 0 || length > 63 || text[labelStart] == '-' || text[index - 1] == '-') return false;
            labelStart = index + 1;
            continue;
        }
        if (!g_ascii_isalnum(text[index]) && text[index] != '-') return false;
    }
    return true;
}

bool isUuid(std::string_view text) {
    constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != kShape.size()) return false;
    // Walks the text along the shape: hyphens must stand at 8, 13, 18 and 23, and hexadecimal
    // digits of either case elsewhere. The version digit is not looked at.
    for (std::size_t index = 0; index < text.size(); ++index) {
        bool digit = g_ascii_isxdigit(text[index]);
        if (kShape[index] == '-' ? text[index] != '-' : !digit) return false;
    }
    return true;
}

std::optional<RemoteRequest> readRemoteRequest(std::string_view line, std::string& refusal, RequestChannel channel) {
    // Comes before any parsing, so an oversized request costs no more than this comparison.
    if (line.size() > kMostRemoteRequestBytes) {
        refusal = "the request is longer than " + std::to_string(kMostRemoteRequestBytes) + " bytes";
        return std::nullopt;
    }
    // With the length given, a NUL byte within the line fails as well, so no C string read later
    // ends early at a raw one.
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
        refusal = "the request is not UTF-8 text";
        return std::nullopt;
    }
    std::unique_ptr<JsonParser, ParserDeleter> parser(json_parser_new_immutable());
    g_autoptr(GError) error = nullptr;
    if (!json_parser_load_from_data(parser.get(), line.data(), static_cast<gssize>(line.size()), &error)) {
        refusal = std::string("the request is not JSON: ") + error->message;
        return std::nullopt;
    }
    // The root and the object in it belong to the parser, which therefore has to live as long as
    // the reader. The root can be null when there was nothing to parse.
    JsonNode* root = json_parser_get_root(parser.get());
    if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root)) {
        refusal = "the request is not a JSON object";
        return std::nullopt;
    }
    RequestReader reader(json_node_get_object(root), refusal);
    std::optional<std::int64_t> version;
    if (!reader.integer("version", version)) return std::nullopt;
    // An empty optional differs from every number, so a missing version lands here too. Checking
    // it before the other fields makes a request of another version fail for its version and not
    // for a field unknown here.
    if (version != kRemoteProtocolVersion) {
        refusal = version ? "the request is of version " + std::to_string(*version) + "; this desktop reads version " +
                                std::to_string(kRemoteProtocolVersion)
                          : "the request has no \"version\"";
        return std::nullopt;
    }
    std::optional<std::string> kind;
    if (!reader.text("request", 32, kind)) return std::nullopt;
    RemoteRequest request;
    if (kind == "post" || kind == "withdraw") {
        request.kind = kind == "post" ? RemoteRequest::Kind::post : RemoteRequest::Kind::withdraw;
        std::optional<std::string> host;
        // One byte more than a host name may have, so that a name of 254 bytes reaches isHostName
        // and gets its message. The broker channel reads the host as well, or nothingElse would
        // refuse it as unknown.
        if (!reader.text("host", kMostHostNameBytes + 1, host)) return std::nullopt;
        if (channel == RequestChannel::broker) {
            // The machine is the broker user that published it: what the request claims is ignored.
            std::optional<std::string> uuid;
            if (!reader.text("uuid", 36, uuid)) return std::nullopt;
            if (!uuid || !isUuid(*uuid)) {
                refusal = "\"uuid\" is missing or not a UUID";
                return std::nullopt;
            }
            // Hexadecimal digits may come in either case; lowering them makes two copies of one
            // message compare equal.
            g_autofree char* lowered = g_ascii_strdown(uuid->data(), static_cast<gssize>(uuid->size()));
            request.uuid = lowered;
        } else if (!host || !isHostName(*host)) {
            refusal = "\"host\" is missing or not a host name (letters, digits and hyphens in dot-separated labels)";
            return std::nullopt;
        } else {
            request.host = std::move(*host);
        }
        // A withdrawal reads nothing but its group here, so a "title" in it is refused by
        // nothingElse.
        bool read = request.kind == RemoteRequest::Kind::post
                        ? readPost(reader, request)
                        : reader.text("group", kShownTextBytes, request.group);
        if (!read) return std::nullopt;
    } else if (kind == "subscribe-outcome" && channel == RequestChannel::socket) {
        request.kind = RemoteRequest::Kind::subscribeOutcome;
        std::optional<std::int64_t> identifier;
        if (!reader.integer("id", identifier)) return std::nullopt;
        if (!identifier || *identifier <= 0) {
            refusal = "\"id\" is missing or not a notification's id";
            return std::nullopt;
        }
        request.identifier = *identifier;
    } else {
        refusal = kind ? "unknown request \"" + *kind + "\"" : "the request names no \"request\"";
        return std::nullopt;
    }
    // Has to stay after every read: run earlier, it would refuse valid members that had not been
    // asked for yet.
    if (!reader.nothingElse()) return std::nullopt;
    return request;
}

// With id 7 the line is {"version":1,"answer":"ack","id":7}; without one the "id" member is left
// out, not sent as null.
std::string remoteAcknowledgement(std::optional<std::int64_t> identifier) {
    auto builder = startAnswer("ack");
    if (identifier) {
        json_builder_set_member_name(builder.get(), "id");
        json_builder_add_int_value(builder.get(), *identifier);
    }
    json_builder_end_object(builder.get());
    return writeLine(builder.get());
}

// The reason may quote text from the request, such as an unknown field's name; the generator
// escapes it, so quotes in it cannot break the answer.
std::string remoteError(const std::string& reason) {
    auto builder = startAnswer("error");
    json_builder_set_member_name(builder.get(), "reason");
    json_builder_add_string_value(builder.get(), reason.c_str());
    json_builder_end_object(builder.get());
    return writeLine(builder.get());
}

std::string remoteOutcome(std::int64_t identifier, const std::string& outcome,
                          const std::optional<std::string>& action) {
    auto builder = startAnswer("outcome");
    json_builder_set_member_name(builder.get(), "id");
    json_builder_add_int_value(builder.get(), identifier);
    json_builder_set_member_name(builder.get(), "outcome");
    json_builder_add_string_value(builder.get(), outcome.c_str());
    // Absent means no "action" member at all, so a reader can tell it from an empty action.
    if (action) {
        json_builder_set_member_name(builder.get(), "action");
        json_builder_add_string_value(builder.get(), action->c_str());
    }
    json_builder_end_object(builder.get());
    return writeLine(builder.get());
}

}  // namespace wrenly

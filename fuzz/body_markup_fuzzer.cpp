// The body that the notification server reads as markup: whatever the texts hold, the body parses
// as markup, as servers parse it with GMarkup (through Pango), and its text is what the server is
// shown without markup. The input is a subtitle and a message, split at the first NUL byte.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/notify_content.hpp"
#include "fuzz/fuzz_check.hpp"

using wrenly::fuzz::require;

namespace {

void appendText(GMarkupParseContext*, const char* text, gsize length, gpointer collected, GError**) {
    static_cast<std::string*>(collected)->append(text, length);
}

// The text of the markup, or none when it does not parse.
std::optional<std::string> markupText(const std::string& markup) {
    static constexpr GMarkupParser kParser = {nullptr, nullptr, appendText, nullptr, nullptr};
    std::string collected;
    // Pango wraps the text in an element of its own before it parses it.
    const std::string document = "<markup>" + markup + "</markup>";
    GMarkupParseContext* context = g_markup_parse_context_new(&kParser, G_MARKUP_DEFAULT_FLAGS, &collected, nullptr);
    GError* error = nullptr;
    bool parsed =
        g_markup_parse_context_parse(context, document.data(), static_cast<gssize>(document.size()), &error) &&
        g_markup_parse_context_end_parse(context, &error);
    if (error != nullptr) g_error_free(error);
    g_markup_parse_context_free(context);
    if (!parsed) return std::nullopt;
    return collected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);

    // A D-Bus string is UTF-8 without NUL: the text of one as it is escaped comes back whole.
    std::string_view text = std::string_view(input).substr(0, input.find('\0'));
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::optional<std::string> shown = markupText(wrenly::escapeBodyMarkup(std::string(text)));
        require(shown.has_value(), "escaped text parses as markup");
        require(*shown == text, "escaped text shows the text");
    }

    // Any bytes, through the whole content: they are made valid and shortened first.
    wrenly::Notification notification;
    std::size_t split = input.find('\0');
    if (split != std::string::npos) {
        notification.subtitle = input.substr(0, split);
        notification.message = input.substr(split + 1);
    } else {
        notification.message = input;
    }
    notification.sender = "org.example.Fuzz";
    std::string plain = wrenly::notifyContent(notification, std::nullopt, wrenly::BodyMarkup::plain).body;
    std::string escaped = wrenly::notifyContent(notification, std::nullopt, wrenly::BodyMarkup::escaped).body;
    std::optional<std::string> shown = markupText(escaped);
    require(shown.has_value(), "the body parses as markup");
    require(*shown == plain, "the body with markup shows what the body without it says");
    return 0;
}

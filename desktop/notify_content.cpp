/*
 * Turns a notification from the store into the strings the server is sent. senderEntry looks up
 * the sender's desktop entry, and notifyContent combines its result with the notification,
 * escaping the body when asked and making each field valid UTF-8 last.
 */
#include "desktop/notify_content.hpp"

#include <gio/gdesktopappinfo.h>

#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

// The empty test must come first, as front() is undefined on an empty string.
bool isAbsolutePath(const std::string& text) { return !text.empty() && text.front() == '/'; }

// D-Bus strings must be UTF-8, and a message given on the command line need not be: such bytes
// are shown as U+FFFD rather than failing the whole notification.
void makeValidUtf8(std::string& text) {
    GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    text = valid.get();
}

void makeValidUtf8(std::optional<std::string>& text) {
    if (text) makeValidUtf8(*text);
}

}  // namespace

// A sender "org.example.Mail" is looked up as "org.example.Mail.desktop"; nullopt means no such
// entry could be loaded. Without an Icon key the icon keeps its default.
std::optional<SenderEntry> senderEntry(const std::string& sender) {
    std::string desktopFile = sender + ".desktop";
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktopFile.c_str()));
    if (!info) return std::nullopt;
    SenderEntry entry;
    entry.name = g_app_info_get_name(G_APP_INFO(info.get()));
    GCharPtr icon(g_desktop_app_info_get_string(info.get(), "Icon"));
    if (icon) entry.icon = icon.get();
    return entry;
}

// Works in one pass over the input, so an added "&" is not escaped again: "a < b & c" becomes "a
// &lt; b &amp; c".
std::string escapeBodyMarkup(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char character : text) {
        switch (character) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += character;
        }
    }
    return escaped;
}

NotifyContent notifyContent(const UserNotification& notification, const std::optional<SenderEntry>& entry,
                            BodyMarkup markup) {
    NotifyContent content;
    content.applicationName = entry ? entry->name : notification.sender;
    if (entry) {
        content.applicationIcon = entry->icon;
        // Set only when the entry was found, so the server is not pointed to a missing one.
        content.desktopEntry = notification.sender;
    }
    content.summary = notification.title.value_or("");
    auto text = [&](const std::string& plain) {
        return markup == BodyMarkup::escaped ? escapeBodyMarkup(plain) : plain;
    };
    // The tags are added around the already escaped subtitle. Subtitle "main" and text "1 < 2"
    // give "<b>main</b>", a newline and "1 &lt; 2", or in plain mode "main", a newline and "1 <
    // 2".
    if (notification.subtitle) {
        content.body =
            markup == BodyMarkup::escaped ? "<b>" + text(*notification.subtitle) + "</b>" : *notification.subtitle;
        content.body += '\n';
    }
    content.body += text(notification.informativeText.value_or(""));
    // A sound goes into exactly one field: "/tmp/a.wav" is a file, "bell" a name.
    if (notification.soundName) {
        if (isAbsolutePath(*notification.soundName)) {
            content.soundFile = notification.soundName;
        } else {
            content.soundName = notification.soundName;
        }
    }
    for (std::string* text : {&content.applicationName, &content.applicationIcon, &content.summary, &content.body}) {
        makeValidUtf8(*text);
    }
    for (std::optional<std::string>* text : {&content.desktopEntry, &content.soundName, &content.soundFile}) {
        makeValidUtf8(*text);
    }
    return content;
}

}  // namespace wrenly

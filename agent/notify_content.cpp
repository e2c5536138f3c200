#include "agent/notify_content.hpp"

#include <gio/gdesktopappinfo.h>

#include <memory>
#include <vector>

#include "agent/remote_sender.hpp"
#include "system/build_info.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {
namespace {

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

// Valid UTF-8 of at most `limit` bytes and an ellipsis, cut between two characters.
std::string shownText(const std::optional<std::string>& text, size_t limit) {
    std::string shown = text.value_or("");
    makeValidUtf8(shown);
    if (shown.size() <= limit) return shown;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.resize(cut);
    return shown + "\u2026";
}

// "Open example.org" for a web address, else what kind of thing opens.
std::string openLabel(const std::string& address) {
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) return "Open link";
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(parsed, g_uri_unref);
    std::string scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if ((scheme == "http" || scheme == "https") && host != nullptr && *host != '\0') {
        return "Open " + shownText(std::string(host), 64);
    }
    return scheme == "file" ? "Open file" : "Open link";
}

}  // namespace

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
            case '\r':
                // A markup parser reads a bare carriage return as a newline, as XML does.
                escaped += "&#13;";
                break;
            default:
                escaped += character;
        }
    }
    return escaped;
}

NotifyContent notifyContent(const Notification& notification, const std::optional<SenderEntry>& entry,
                            BodyMarkup markup) {
    NotifyContent content;
    // Without a desktop entry, the sender's id; the tool's own notifications are named by the
    // program, whose entry a build tree does not install.
    // A notification from another machine is named by the program and that machine.
    std::optional<std::string> remoteHost = remoteSenderHost(notification.sender);
    std::string name = entry                                           ? entry->name
                       : remoteHost                                    ? std::string(build::kExecutableName) + " on " + *remoteHost
                       : notification.sender == build::kDesktopEntryId ? build::kExecutableName
                                                                       : notification.sender;
    content.applicationName = shownText(name, kShownTextBytes);
    if (entry) {
        content.applicationIcon = shownText(entry->icon, kShownTextBytes);
        content.desktopEntry = notification.sender;
    }
    // The notification's own icon takes the sender's place: a theme's icon by its name; a file
    // both as the application's icon and as the image, as notify-send -i sends it, since servers
    // read one or the other (lxqt-notificationd only the application's icon, dunst prefers the image).
    if (notification.icon) {
        content.applicationIcon = shownText(notification.icon, kShownTextBytes);
        if (isAbsolutePath(*notification.icon)) content.imagePath = notification.icon;
    }
    content.summary = shownText(notification.title, kShownTextBytes);
    // Shortened before escaping, so that no cut falls inside an escape or leaves a tag open.
    auto text = [&](const std::string& plain) {
        return markup == BodyMarkup::escaped ? escapeBodyMarkup(plain) : plain;
    };
    if (notification.subtitle) {
        std::string subtitle = text(shownText(notification.subtitle, kShownTextBytes));
        content.body = markup == BodyMarkup::escaped ? "<b>" + subtitle + "</b>" : subtitle;
        content.body += '\n';
    }
    content.body += text(shownText(notification.message, kShownMessageBytes));
    if (notification.soundName) {
        if (isAbsolutePath(*notification.soundName)) {
            content.soundFile = notification.soundName;
        } else {
            content.soundName = notification.soundName;
        }
    }
    for (std::optional<std::string>* text :
         {&content.desktopEntry, &content.soundName, &content.soundFile, &content.imagePath}) {
        makeValidUtf8(*text);
    }
    return content;
}

std::string defaultActionLabel(const Notification& notification, const std::optional<SenderEntry>& activated) {
    std::vector<std::string> actions;
    if (std::optional<std::string> desktopEntryId = userInfoValue(notification, kDesktopEntryKey)) {
        actions.push_back("Open " + shownText(activated ? activated->name : *desktopEntryId, 64));
    }
    if (userInfoValue(notification, kCommandKey)) actions.push_back("Run command");
    if (std::optional<std::string> open = userInfoValue(notification, kOpenKey)) actions.push_back(openLabel(*open));
    // A click on a notification without actions only takes it out of the centre.
    if (actions.empty()) return "Dismiss";
    std::string label = actions.front();
    for (size_t index = 1; index < actions.size(); ++index) {
        std::string action = actions[index];
        action.front() = static_cast<char>(g_ascii_tolower(action.front()));
        label += ", " + action;
    }
    return label;
}

}  // namespace wrenly

#include "desktop-client/url.hpp"

#include <gio/gio.h>

#include "desktop-client/launch_context.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

std::optional<Url> Url::parse(const std::string& text) {
    // Encoded mode: the stored text is already percent-escaped and is taken as it stands.
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_ENCODED, nullptr)) return std::nullopt;
    return Url(text);
}

bool openUrl(const Url& url, const std::optional<std::string>& activationToken, std::string& error) {
    GObjectPtr<GAppLaunchContext> context = clickLaunchContext(activationToken);
    GErrorPtr failure;
    if (!g_app_info_launch_default_for_uri(url.text().c_str(), context.get(), GErrorSlot(failure))) {
        error = failure ? failure->message : "unknown error";
        return false;
    }
    return true;
}

}  // namespace wrenly

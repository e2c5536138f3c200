#include "wrenly-notifier/remote_refusal.hpp"

#include <glib.h>

#include "desktop-loader/remote_presenter.hpp"
#include "system/log.hpp"

namespace wrenly {
namespace {

bool isWebUrl(const std::string& url) {
    return g_ascii_strncasecmp(url.c_str(), "http://", 7) == 0 || g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0;
}

}  // namespace

bool refusesToTravel(const OptionLookup& options, const std::function<bool()>& publishesThroughBroker) {
    const char* option = options.value("execute")    ? "-execute"
                         : options.value("activate") ? "-activate"
                         : options.value("sender")   ? "-sender"
                                                     : nullptr;
    std::optional<std::string> open = options.value("open");
    if (option == nullptr && open && !isWebUrl(*open)) option = "-open with a URL other than http or https";
    if (option == nullptr) return false;
    // Asked only now: a run that does not publish anyway needs no presenter this early.
    const char* channel = presentsRemotely()           ? "over WRENLY_REMOTE_SOCKET"
                          : publishesThroughBroker() ? "through the MQTT broker"
                                                     : nullptr;
    if (channel == nullptr) return false;
    logFailure(
        "Cannot send %s to the desktop %s: a click on the desktop never runs a command sent from another machine; "
        "use -wait and act on what it prints",
        {option, channel});
    return true;
}

}  // namespace wrenly

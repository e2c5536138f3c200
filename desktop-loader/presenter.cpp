#include "desktop-loader/presenter.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "desktop-loader/broker_presenter.hpp"
#include "desktop-loader/desktop_module.hpp"
#include "desktop-loader/remote_presenter.hpp"
#include "desktop-loader/session_bus_address.hpp"
#include "desktop-loader/socket_first_presenter.hpp"
#include "store/centre_directory.hpp"
#include "system/log.hpp"

namespace wrenly {

void withdrawFromScreen(const std::vector<WithdrawnNotification>& removed,
                        const std::function<NotificationPresenter*(std::string& unavailable)>& presenter,
                        const std::optional<WithdrawalClick>& click) {
    if (removed.empty()) return;
    std::string error;
    NotificationPresenter* shownBy = presenter(error);
    if (shownBy == nullptr && error.empty()) return;  // presentation is turned off
    // The click is passed on only when exactly one notification was removed; with two, a plain
    // withdraw takes them both. A null presenter gives false here and so reaches the log entry
    // with its reason.
    bool withdrawn = click && removed.size() == 1
                         ? shownBy != nullptr && shownBy->withdrawClicked(removed.front(), click->action, error)
                         : shownBy != nullptr && shownBy->withdraw(removed, error);
    if (withdrawn) return;
    std::string list;
    // Identifiers 4 and 7 give "4, 7".
    for (const WithdrawnNotification& notification : removed) {
        list += (list.empty() ? "" : ", ") + std::to_string(notification.identifier);
    }
    logFailure(removed.size() == 1 ? "Cannot take notification %s off the screen: %s"
                                   : "Cannot take notifications %s off the screen: %s",
               {list, error});
}

std::optional<PresenterMode> presenterMode(std::string& error) {
    const char* value = std::getenv("WRENLY_PRESENTER");
    std::string_view mode = value != nullptr ? value : "";
    if (mode.empty() || mode == "auto") return PresenterMode::automatic;
    if (mode == "none") return PresenterMode::none;
    if (mode == "freedesktop") return PresenterMode::freedesktop;
    if (mode == "remote") return PresenterMode::remote;
    if (mode == "broker") return PresenterMode::broker;
    error = "WRENLY_PRESENTER is \"" + std::string(mode) + "\"; it takes auto, none, freedesktop, remote or broker";
    return std::nullopt;
}

std::unique_ptr<NotificationPresenter> makeNotificationPresenter(PresenterMode mode, std::string& unavailable,
                                                                 PresenterReach reach) {
    if (mode == PresenterMode::none) return nullptr;
    const bool mayPublish = reach == PresenterReach::anyDesktop;
    if (mode == PresenterMode::broker && !mayPublish) mode = PresenterMode::automatic;
    // A desktop on another machine, reached through a forwarded socket: no bus, no module here.
    if (mode == PresenterMode::remote || (mode == PresenterMode::automatic && remoteSocketPath())) {
        if (std::optional<std::string> socket = remoteSocketPath()) return std::make_unique<RemotePresenter>(*socket);
        unavailable = "WRENLY_REMOTE_SOCKET is not set";
        return nullptr;
    }
    if (mode == PresenterMode::broker) {
        const auto& configuration = brokerConfiguration();
        if (!configuration) {
            unavailable = configuration.error();
        } else if (!*configuration) {
            unavailable = "no broker is configured (" + brokerConfigurationPath() +
                          " does not exist)";
        } else {
            return std::make_unique<BrokerPresenter>(**configuration);
        }
        return nullptr;
    }
    // A machine that posts to a desktop elsewhere through a broker. Without a role, this machine
    // may be the desktop too: a running agent here, which the socket below finds, says it is.
    const BrokerConfiguration* broker =
        mode == PresenterMode::automatic && mayPublish ? brokerForAutomaticMode() : nullptr;
    if (broker != nullptr && broker->role == BrokerConfiguration::Role::desktop) broker = nullptr;
    if (broker != nullptr && broker->role == BrokerConfiguration::Role::machine) return std::make_unique<BrokerPresenter>(*broker);
    // Without a bus there is no desktop to reach: not worth loading the module to learn it.
    std::optional<std::string> address = sessionBusAddress(unavailable);
    if (!address) return broker != nullptr ? std::make_unique<BrokerPresenter>(*broker) : nullptr;
    // A running agent is reached on its own socket, without GIO; a run that requires the desktop
    // checks the server up front, through the bus.
    if (mode == PresenterMode::automatic) {
        if (std::unique_ptr<AgentSocketClient> agent = AgentSocketClient::connect(*address, canonicalCentreDirectory())) {
            return std::make_unique<SocketFirstPresenter>(std::move(agent), mode);
        }
    }
    if (broker != nullptr) return std::make_unique<BrokerPresenter>(*broker);
    const DesktopModule* module = desktopModule(unavailable);
    return module != nullptr ? module->makePresenter(mode, unavailable) : nullptr;
}

// Keep in step with makeNotificationPresenter above.
bool presenterMayLoadAModule(PresenterMode mode) {
    if (mode == PresenterMode::none) return false;
    if (mode == PresenterMode::remote || (mode == PresenterMode::automatic && remoteSocketPath())) return false;
    if (mode != PresenterMode::automatic) return true;
    // Only its existence: the file is read, and what is wrong with it said, by the run that uses it.
    if (access(brokerConfigurationPath().c_str(), F_OK) == 0) return true;
    std::string unavailable;
    return sessionBusAddress(unavailable).has_value();
}

bool presentationRequired(PresenterMode mode) {
    return mode == PresenterMode::freedesktop || mode == PresenterMode::remote || mode == PresenterMode::broker;
}

std::string requiredDesktopUnavailable(const std::string& unavailable) {
    std::string ignored;
    if (presenterMode(ignored) == PresenterMode::remote) {
        return "WRENLY_PRESENTER is remote, but no desktop can be reached: " + unavailable;
    }
    if (presenterMode(ignored) == PresenterMode::broker) {
        return "WRENLY_PRESENTER is broker, but no broker can be used: " + unavailable;
    }
    return "WRENLY_PRESENTER is freedesktop, but no desktop can show notifications: " + unavailable;
}

}  // namespace wrenly

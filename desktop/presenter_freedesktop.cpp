#include "desktop/presenter_freedesktop.hpp"

#include "desktop/agent_service.hpp"
#include "store/centre_directory.hpp"
#include "desktop/notification_server_gdbus.hpp"
#include "desktop/session_bus.hpp"

namespace wrenly {

std::unique_ptr<FreedesktopPresenter> FreedesktopPresenter::create(std::string& error) {
    GObjectPtr<GDBusConnection> connection = connectSessionBus(error);
    if (!connection || !notificationServerAvailable(connection.get(), error)) return nullptr;
    return std::unique_ptr<FreedesktopPresenter>(new FreedesktopPresenter(std::move(connection)));
}

FreedesktopPresenter::FreedesktopPresenter(GObjectPtr<GDBusConnection> connection)
    : m_connection(std::move(connection)), m_agent(m_connection.get()), m_centreDirectory(canonicalCentreDirectory()) {}

void FreedesktopPresenter::present(std::int64_t identifier, std::function<void(const std::string& error)> reply) {
    std::string error;
    if (!m_agent.reachAgent(m_centreDirectory, error)) {
        reply(error);
        return;
    }
    m_agent.present(identifier, std::move(reply));
}

bool FreedesktopPresenter::withdraw(const std::vector<std::int64_t>& identifiers, std::string& error) {
    return m_agent.withdraw(identifiers, m_centreDirectory, error);
}

}  // namespace wrenly

#pragma once

#include <gio/gio.h>

#include <memory>

#include "desktop/agent_client.hpp"
#include "system/glib_handles.hpp"
#include "desktop/presenter.hpp"

namespace wrenly {

/// Presents through the desktop's notification server (org.freedesktop.Notifications), by way
/// of the agent `wrenly-centre serve`: only a connection that stays on the bus hears the clicks.
class FreedesktopPresenter final : public NotificationPresenter {
public:
    /// None, with the reason, when the session bus cannot be reached or has no notification server.
    /// Never starts a bus or a server of its own.
    static std::unique_ptr<FreedesktopPresenter> create(std::string& error);

    void present(std::int64_t identifier, std::function<void(const std::string& error)> reply) override;
    bool withdraw(const std::vector<std::int64_t>& identifiers, std::string& error) override;

private:
    explicit FreedesktopPresenter(GObjectPtr<GDBusConnection> connection);

    GObjectPtr<GDBusConnection> m_connection;
    AgentClient m_agent;
    std::string m_centreDirectory;  // canonical, as the agent reports its own
};

}  // namespace wrenly

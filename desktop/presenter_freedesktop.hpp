#pragma once

#include <gio/gio.h>

#include <memory>

#include "desktop/agent_client.hpp"
#include "desktop/presenter.hpp"
#include "system/glib_handles.hpp"

namespace wrenly {

/// Presents through the desktop's notification server (org.freedesktop.Notifications), by way
/// of the agent `wrenly-centre serve`: only a connection that stays on the bus hears the clicks.
class FreedesktopPresenter final : public NotificationPresenter {
public:
    enum class ServerCheck { upFront, byDelivery };

    /// None, with the reason, when the session bus cannot be reached or, checked up front, has no
    /// notification server. Never starts a bus or a server of its own.
    static std::unique_ptr<FreedesktopPresenter> create(ServerCheck check, std::string& error);

    void present(std::int64_t identifier, const std::vector<WithdrawnNotification>& replaced,
                 std::function<void(const Presentation& presentation)> reply) override;
    bool withdraw(const std::vector<WithdrawnNotification>& removed, std::string& error) override;

private:
    explicit FreedesktopPresenter(GObjectPtr<GDBusConnection> connection);

    GObjectPtr<GDBusConnection> m_connection;
    AgentClient m_agent;
};

}  // namespace wrenly

#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>

#include "bus/centre_event_subscription.hpp"
#include "desktop-client/agent_client.hpp"
#include "desktop-loader/presenter.hpp"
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
    void withdrawWithoutAnswer(const std::vector<WithdrawnNotification>& removed) override;
    bool withdrawClicked(const WithdrawnNotification& clicked, const std::optional<std::string>& action,
                         std::string& error) override;
    bool serverAvailable(std::string& error) override;
    void followNotification(std::int64_t identifier, const std::string& store, OutcomeReply ended) override;

    ~FreedesktopPresenter() override;

private:
    explicit FreedesktopPresenter(GObjectPtr<GDBusConnection> connection);

    /// The followed notification is shown: from now on, the agent and the server leaving the bus
    /// leave it without anyone to tell what happens to it.
    void watchPeers();
    void followed(const NotificationOutcome& outcome);
    static void peerVanished(GDBusConnection* connection, const gchar* name, gpointer data);

    GObjectPtr<GDBusConnection> m_connection;
    AgentClient m_agent;

    std::optional<std::int64_t> m_followedIdentifier;
    std::string m_followedStore;
    OutcomeReply m_followEnded;
    std::unique_ptr<CentreEventSubscription> m_events;
    guint m_agentWatch = 0;
    guint m_serverWatch = 0;
};

}  // namespace wrenly

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/notification_store.hpp"

namespace wrenly::test {

/// The centre's store in memory. Like the SQLite store, removing or updating a notification
/// that is not there succeeds and changes nothing.
class MemoryNotificationStore final : public NotificationStore {
public:
    bool findNotification(std::int64_t identifier, std::optional<UserNotification>& found,
                          std::string& error) override {
        if (failed(error)) return false;
        found = notification(identifier);
        return true;
    }

    bool insertNotification(UserNotification& notification, std::string& error) override {
        if (failed(error)) return false;
        notification.identifier = m_nextIdentifier++;
        m_notifications[*notification.identifier] = notification;
        return true;
    }

    bool removeNotification(std::int64_t identifier, std::string& error) override {
        if (failed(error)) return false;
        m_notifications.erase(identifier);
        return true;
    }

    bool setServerCopy(std::int64_t identifier, const std::optional<ServerCopy>& copy, bool& held,
                       std::string& error) override {
        if (failed(error)) return false;
        auto stored = m_notifications.find(identifier);
        held = stored != m_notifications.end();
        if (held) stored->second.serverCopy = copy;
        return true;
    }

    bool shownNotifications(std::vector<UserNotification>& shown, std::string& error) override {
        if (failed(error)) return false;
        for (const auto& [identifier, notification] : m_notifications) {
            if (notification.serverCopy) shown.push_back(notification);
        }
        return true;
    }

    bool followReplacement(bool& replaced, std::string& error) override {
        if (failed(error)) return false;
        replaced = std::exchange(m_replaced, false);
        // Its identity is read from the store followed, as with a file.
        if (replaced) m_identity = m_nextIdentity;
        return true;
    }

    /// Empty, an identity not told, unless the test gives one.
    std::string identity() override { return m_identity; }
    void setIdentity(std::string identity) { m_identity = std::move(identity); }

    /// Every later operation fails with this error, as with a database that cannot be read.
    void failWith(std::string error) { m_failure = std::move(error); }

    /// Puts an empty store in the place of this one, as a user clearing the centre does: its ids
    /// start again from 1.
    void replaceWithEmptyStore(std::string identity = "") {
        m_notifications.clear();
        m_nextIdentifier = 1;
        m_replaced = true;
        m_nextIdentity = std::move(identity);
    }

    std::optional<UserNotification> notification(std::int64_t identifier) const {
        auto stored = m_notifications.find(identifier);
        if (stored == m_notifications.end()) return std::nullopt;
        return stored->second;
    }

private:
    bool failed(std::string& error) const {
        if (m_failure) error = *m_failure;
        return m_failure.has_value();
    }

    std::map<std::int64_t, UserNotification> m_notifications;
    std::int64_t m_nextIdentifier = 1;
    std::optional<std::string> m_failure;
    bool m_replaced = false;
    std::string m_identity;
    std::string m_nextIdentity;  // of the store put in its place, until it is followed
};

}  // namespace wrenly::test

#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/notification_store.hpp"

namespace wrenly::test {

/// The centre's store in memory. Like the SQLite store, removing or updating a notification
/// that is not there succeeds and changes nothing, a copy is recorded for one notification at a
/// time, and a notification that leaves while a copy is recorded for it leaves that copy behind.
class MemoryNotificationStore final : public NotificationStore {
public:
    StoreResult<std::optional<Notification>> findNotification(std::int64_t identifier) override {
        if (m_failure) return StoreFailure(*m_failure);
        return notification(identifier);
    }

    bool insertNotification(Notification& notification, std::string& error) override {
        if (failed(error)) return false;
        notification.identifier = m_nextIdentifier++;
        m_notifications[*notification.identifier] = notification;
        return true;
    }

    bool removeNotification(std::int64_t identifier, std::string& error) override {
        if (failed(error)) return false;
        auto stored = m_notifications.find(identifier);
        if (stored == m_notifications.end()) return true;
        const Notification& notification = stored->second;
        if (notification.serverCopy) {
            m_leftCopies.push_back(
                {identifier, userInfoValue(notification, kGroupKey), notification.actions, *notification.serverCopy});
        }
        m_notifications.erase(stored);
        return true;
    }

    StoreResult<RowOutcome> setServerCopy(std::int64_t identifier, const std::optional<ServerCopy>& copy) override {
        if (m_failure) return StoreFailure(*m_failure);
        auto stored = m_notifications.find(identifier);
        if (stored == m_notifications.end()) return RowOutcome::notThere;
        stored->second.serverCopy = copy;
        for (auto& [other, notification] : m_notifications) {
            if (copy && other != identifier && notification.serverCopy == copy) notification.serverCopy.reset();
        }
        return RowOutcome::done;
    }

    bool shownNotifications(std::vector<Notification>& shown, std::string& error) override {
        if (failed(error)) return false;
        for (const auto& [identifier, notification] : m_notifications) {
            if (notification.serverCopy) shown.push_back(notification);
        }
        return true;
    }

    bool heldNotifications(const std::vector<std::int64_t>& identifiers, std::set<std::int64_t>& held,
                           std::string& error) override {
        if (failed(error)) return false;
        for (std::int64_t identifier : identifiers) {
            if (m_notifications.contains(identifier)) held.insert(identifier);
        }
        return true;
    }

    /// Copies of other notifications than those of the ids are taken only when every copy is taken
    /// (`unclaimedFor` zero), or once the test has let time pass (letLeftCopiesAge).
    bool takeLeftCopies(const std::vector<std::int64_t>& identifiers, std::optional<std::chrono::seconds> unclaimedFor,
                        std::vector<LeftCopy>& taken, std::string& error) override {
        if (failed(error)) return false;
        bool everyOne = unclaimedFor && (unclaimedFor->count() == 0 || m_leftCopiesAged);
        auto kept = std::stable_partition(m_leftCopies.begin(), m_leftCopies.end(), [&](const LeftCopy& left) {
            return !everyOne && std::find(identifiers.begin(), identifiers.end(), left.identifier) == identifiers.end();
        });
        taken.insert(taken.end(), kept, m_leftCopies.end());
        m_leftCopies.erase(kept, m_leftCopies.end());
        return true;
    }

    StoreResult<StoreFile> followReplacement() override {
        if (m_failure) return StoreFailure(*m_failure);
        if (!std::exchange(m_replaced, false)) return StoreFile::same;
        // Its identity is read from the store followed, as with a file.
        m_identity = m_nextIdentity;
        return StoreFile::replaced;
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

    /// From now on, every copy left behind counts as unclaimed for long.
    void letLeftCopiesAge() { m_leftCopiesAged = true; }

    /// The copies left behind by notifications that left, not taken yet.
    const std::vector<LeftCopy>& leftCopies() const { return m_leftCopies; }

    std::optional<Notification> notification(std::int64_t identifier) const {
        auto stored = m_notifications.find(identifier);
        if (stored == m_notifications.end()) return std::nullopt;
        return stored->second;
    }

private:
    bool failed(std::string& error) const {
        if (m_failure) error = *m_failure;
        return m_failure.has_value();
    }

    std::map<std::int64_t, Notification> m_notifications;
    std::vector<LeftCopy> m_leftCopies;
    bool m_leftCopiesAged = false;
    std::int64_t m_nextIdentifier = 1;
    std::optional<std::string> m_failure;
    bool m_replaced = false;
    std::string m_identity;
    std::string m_nextIdentity;  // of the store put in its place, until it is followed
};

}  // namespace wrenly::test

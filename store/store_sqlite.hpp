#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/notification.hpp"
#include "store/notification_store.hpp"

namespace wrenly {

/// Which stored notifications an operation sees; an absent field selects every value.
struct NotificationSelection {
    std::optional<std::string> sender;
    std::optional<std::string> group;
};

/// A notification as its removal hands it back: what the notice and the desktop need.
struct RemovedNotification {
    std::int64_t identifier = 0;
    std::int64_t deliveredAt = 0;          // microseconds since the epoch, UTC
    std::optional<ServerCopy> serverCopy;  // set while a desktop server shows it
};

/// The centre's notifications in an SQLite database (WAL journal), shared by every run of the
/// tool and by the centre's own commands. Every operation fills `error` with the failing step
/// and SQLite's message when it fails.
///
/// Durability: synchronous=NORMAL in WAL mode, and the WAL stays between runs (a size threshold
/// checkpoints it), so a delivery costs no fsync. A reported delivery survives the crash or kill
/// of any process; a power loss may take the last moments.
class SqliteNotificationStore final : public NotificationStore {
public:
    /// Opens the store at `path`, creating it (mode 0600) when missing and bringing an older
    /// store to the current version. A file that is not a store of this tool, or one written
    /// by a newer version, is left exactly as it was, and so is the WAL beside it.
    static std::unique_ptr<SqliteNotificationStore> open(const std::string& path, std::string& error);

    /// The store of this environment's centre, its directory made ready first (prepareCentreDirectory).
    static std::unique_ptr<SqliteNotificationStore> openCentre(std::string& error);

    /// Visits the selected notifications in delivery order, oldest first, one row at a time.
    bool forEachNotification(const NotificationSelection& selection, const std::function<void(Notification&&)>& visit,
                             std::string& error);

    /// Visits once each group id that the selected notifications carry, in byte order.
    bool forEachGroup(const NotificationSelection& selection, const std::function<void(std::string&&)>& visit,
                      std::string& error);

    StoreResult<std::optional<Notification>> findNotification(std::int64_t identifier) override;
    /// As findNotification, for a delivered notification only: a delivery under way is none.
    StoreResult<std::optional<Notification>> findDeliveredNotification(std::int64_t identifier);
    /// Stores the notification as delivered.
    bool insertNotification(Notification& notification, std::string& error) override;
    /// Stores the notification as a delivery under way: no listing, removal or click sees it until
    /// publishNotification makes it delivered, but findNotification does (the agent shows it).
    bool insertPendingNotification(Notification& notification, std::string& error);
    /// Makes the delivery under way delivered; not there when it is no longer in the store.
    StoreResult<RowOutcome> publishNotification(std::int64_t identifier);
    /// Removes the deliveries that runs left under way for longer than any delivery takes: runs
    /// killed before their delivery ended. Their copies on screen go to the agent (takeLeftCopies).
    bool removeAbandonedDeliveries(std::string& error);
    /// Removes the notification, delivered or under way.
    bool removeNotification(std::int64_t identifier, std::string& error) override;

    /// Those of the selected notifications that a server shows, as removeNotifications would hand
    /// them back now, in delivery order.
    bool readShown(const NotificationSelection& selection, std::vector<RemovedNotification>& shown, std::string& error);

    /// Removes the selected notifications in one step, handing each to `removed` as it goes, in
    /// delivery order; a failure removes none. Its memory does not grow with their number.
    bool removeNotifications(const NotificationSelection& selection,
                             const std::function<void(const RemovedNotification&)>& removed, std::string& error);

    /// Removes the delivered notification: done when this call took it out of the store, which
    /// for concurrent runs is so for exactly one of them. Not there when no delivered
    /// notification had the id, for instance because another run removed it first.
    StoreResult<RowOutcome> takeNotification(std::int64_t identifier);

    StoreResult<RowOutcome> setServerCopy(std::int64_t identifier, const std::optional<ServerCopy>& copy) override;
    bool shownNotifications(std::vector<Notification>& shown, std::string& error) override;
    bool heldNotifications(const std::vector<std::int64_t>& identifiers, std::set<std::int64_t>& held,
                           std::string& error) override;
    bool takeLeftCopies(const std::vector<std::int64_t>& identifiers, std::optional<std::chrono::seconds> unclaimedFor,
                        std::vector<LeftCopy>& taken, std::string& error) override;
    StoreResult<StoreFile> followReplacement() override;
    /// Read at the first call and kept; empty when it cannot be read.
    std::string identity() override;

    /// Holds the store's write lock from here to commit, so that what happens in between is one
    /// step for every other run.
    bool beginImmediate(std::string& error);
    bool commit(std::string& error);
    void rollback();

    const std::string& path() const { return m_path; }

private:
    struct DatabaseCloser {
        void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
    };
    using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
    /// Which file a path names: its device and inode.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    SqliteNotificationStore(Database database, std::string path, FileIdentity identity);

    enum class Preparation { ready, busy, failed };
    /// Checks that the file is a store of this tool before anything writes to it; makes a new,
    /// empty file one, and migrates an older store.
    Preparation prepareSchema(std::string& error);
    /// Reads every row of the query (of kColumns) as a notification.
    bool visitRows(sqlite3_stmt* query, const std::function<void(Notification&&)>& visit, std::string& error);

    bool execute(const char* sql, std::string& error);
    /// An empty store in memory, for the time that no file is at the store's path.
    Database openStandIn(std::string& error);
    /// Runs the statement that changes the row with the id (?1): done when it changed it.
    StoreResult<RowOutcome> changeRow(const char* sql, std::int64_t identifier, const char* step);
    enum class Delivery { delivered, underWay };
    bool insert(Notification& notification, Delivery delivery, std::string& error);
    /// Finds the row by id with the condition appended to the query (none: any row).
    StoreResult<std::optional<Notification>> findRow(std::int64_t identifier, const char* condition);

    Database m_database;
    std::string m_path;
    FileIdentity m_identity;  // of the file opened, to notice when the path names another one; none for the stand-in
    std::optional<std::string> m_storeIdentity;
};

}  // namespace wrenly

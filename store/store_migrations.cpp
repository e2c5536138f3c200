#include "store/store_migrations.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "store/stored_user_info.hpp"
#include "store/sqlite_statement.hpp"

namespace wrenly {
namespace {

constexpr const char* kMigrationStep = "cannot migrate the notification store";

constexpr const char* kVersion1Schema = R"sql(
CREATE TABLE notifications (
    id INTEGER PRIMARY KEY AUTOINCREMENT,  -- AUTOINCREMENT: an id is never used twice
    sender TEXT NOT NULL,
    group_id TEXT,                         -- the user-info's "groupID", kept apart for the index
    title TEXT,
    subtitle TEXT,
    message TEXT,
    sound TEXT,
    user_info TEXT NOT NULL,               -- JSON object of strings
    delivered_at INTEGER NOT NULL,         -- microseconds since the epoch, UTC
    server_id INTEGER                      -- the desktop server's id while it shows the notification
);
CREATE INDEX notifications_by_sender_group ON notifications (sender, group_id, id);
CREATE INDEX notifications_by_sender ON notifications (sender, id);  -- "ALL" streams in delivery order
CREATE INDEX notifications_by_server_id ON notifications (server_id) WHERE server_id IS NOT NULL;
)sql";

// Version 2: the store is marked as this tool's, and user-info values keep their exact bytes
// (those that are not UTF-8 as arrays of byte values). 0.1.0 wrote user-info through a JSON
// writer that put U+FFFD in place of such bytes, while the group_id column kept them: the
// group's exact bytes are taken back from there. A command's lost bytes cannot be recovered.
bool markAndRestoreGroupBytes(sqlite3* database, std::string& error) {
    Statement query = prepareStatement(database,
                                       "SELECT id, group_id, user_info FROM notifications WHERE group_id IS NOT NULL "
                                       "AND instr(user_info, char(65533)) > 0",
                                       error);
    if (!query) return false;
    std::vector<std::pair<std::int64_t, std::string>> repaired;
    int result = SQLITE_ROW;
    bool updated = true;
    while (updated && (result = sqlite3_step(query.get())) == SQLITE_ROW) {
        auto text = [&](int column) {
            return std::string(reinterpret_cast<const char*>(sqlite3_column_blob(query.get(), column)),
                               static_cast<size_t>(sqlite3_column_bytes(query.get(), column)));
        };
        std::optional<UserInfo> userInfo = decodeUserInfo(text(2));
        if (!userInfo) continue;  // a damaged row stays as it is; reading skips it
        std::string group = text(1);
        if (std::exchange((*userInfo)[kGroupKey], group) == group) continue;
        repaired.emplace_back(sqlite3_column_int64(query.get(), 0), encodeUserInfo(*userInfo));
    }
    if (result != SQLITE_DONE) {
        error = sqliteFailure(database, kMigrationStep);
        return false;
    }
    Statement update = prepareStatement(database, "UPDATE notifications SET user_info = ?2 WHERE id = ?1", error);
    if (!update) return false;
    for (const auto& [identifier, userInfo] : repaired) {
        sqlite3_reset(update.get());
        sqlite3_bind_int64(update.get(), 1, identifier);
        sqlite3_bind_text(update.get(), 2, userInfo.data(), static_cast<int>(userInfo.size()), SQLITE_STATIC);
        if (sqlite3_step(update.get()) != SQLITE_DONE) {
            error = sqliteFailure(database, kMigrationStep);
            return false;
        }
    }
    return executeStatements(database, "PRAGMA application_id = " + std::to_string(kStoreApplicationId), kMigrationStep,
                             error);
}

// Version 3: which server instance gave a shown notification's server id (its bus's id and its
// unique name there), so that the id is used with that instance alone. Ids recorded before have
// none, and match no server.
bool addServerInstance(sqlite3* database, std::string& error) {
    return executeStatements(database, "ALTER TABLE notifications ADD COLUMN server_instance TEXT", kMigrationStep,
                             error);
}

// Version 4: how the desktop shows a notification (seconds on screen, urgency, icon) and its
// buttons, kept with it so that an agent started later shows it the same way. The button labels
// are joined by commas, which no label contains.
bool addPresentation(sqlite3* database, std::string& error) {
    return executeStatements(database,
                             "ALTER TABLE notifications ADD COLUMN display_seconds INTEGER; "
                             "ALTER TABLE notifications ADD COLUMN urgency INTEGER; "
                             "ALTER TABLE notifications ADD COLUMN icon TEXT; "
                             "ALTER TABLE notifications ADD COLUMN actions TEXT",
                             kMigrationStep, error);
}

// Version 5: a random identity made with the store, which no store before or after it has. A
// notification's id is unique only within its store: a store made anew after the centre was
// cleared gives the same ids again, and the identity tells their events apart.
bool addStoreIdentity(sqlite3* database, std::string& error) {
    return executeStatements(database,
                             "CREATE TABLE store_identity (identity TEXT NOT NULL); "
                             "INSERT INTO store_identity VALUES (lower(hex(randomblob(16))))",
                             kMigrationStep, error);
}

// Version 6: a delivery and the replacement of its group are one step that a failed delivery
// undoes. A notification is stored first as a delivery under way (pending_since, microseconds
// since the epoch), which no listing, removal or click sees and the agent shows; it becomes
// delivered (pending_since NULL) in the step that removes its group, once the desktop showed it.
// A row that a killed run left under way is removed by later writes (the partial index finds
// them at once). Every row that leaves the centre while a server shows it leaves its copy in
// copies_leaving, which the agent takes off the screen: a run that removed it may have ended
// before telling the agent, or the agent may not have run.
bool addPendingDeliveries(sqlite3* database, std::string& error) {
    return executeStatements(database, R"sql(
ALTER TABLE notifications ADD COLUMN pending_since INTEGER;
CREATE INDEX notifications_pending ON notifications (pending_since) WHERE pending_since IS NOT NULL;
CREATE TABLE copies_leaving (
    notification_id INTEGER NOT NULL,  -- the centre's id of the notification that left it
    group_id TEXT,
    actions TEXT,                      -- its button labels, joined by commas
    server_id INTEGER NOT NULL,
    server_instance TEXT,
    left_at INTEGER NOT NULL           -- seconds since the epoch
);
CREATE INDEX copies_leaving_by_notification ON copies_leaving (notification_id);
CREATE TRIGGER notification_copy_leaves AFTER DELETE ON notifications WHEN OLD.server_id IS NOT NULL
BEGIN
    INSERT INTO copies_leaving VALUES (OLD.id, OLD.group_id, OLD.actions, OLD.server_id, OLD.server_instance,
                                       CAST(strftime('%s', 'now') AS INTEGER));
END;
)sql",
                             kMigrationStep, error);
}

// Version 7: the user-info's keys in columns of their own, the group once (group_id), so that
// reading a row needs no JSON. Each value keeps its bytes. A row whose user-info cannot be read,
// which reading skipped before, keeps its group and comes back without the other keys: its
// notification is seen and can be removed. No version wrote other keys than these four.
bool moveUserInfoIntoColumns(sqlite3* database, std::string& error) {
    if (!executeStatements(database,
                           "ALTER TABLE notifications ADD COLUMN desktop_entry_id TEXT; "
                           "ALTER TABLE notifications ADD COLUMN command TEXT; "
                           "ALTER TABLE notifications ADD COLUMN open_url TEXT",
                           kMigrationStep, error)) {
        return false;
    }
    // Each row is changed as the scan reaches it: the scan goes by id, which no change moves,
    // and the memory used stays that of one row however large the store.
    Statement query = prepareStatement(database, "SELECT id, user_info FROM notifications", error);
    Statement update = prepareStatement(database,
                                        "UPDATE notifications SET group_id = ?2, desktop_entry_id = ?3, command = ?4, "
                                        "open_url = ?5 WHERE id = ?1",
                                        error);
    if (!query || !update) return false;
    auto bindValue = [&](int index, const UserInfo& userInfo, const char* key) {
        auto found = userInfo.find(key);
        if (found == userInfo.end()) {
            sqlite3_bind_null(update.get(), index);
        } else {
            sqlite3_bind_text(update.get(), index, found->second.data(), static_cast<int>(found->second.size()),
                              SQLITE_TRANSIENT);
        }
    };
    int result = SQLITE_ROW;
    bool updated = true;
    while (updated && (result = sqlite3_step(query.get())) == SQLITE_ROW) {
        std::optional<UserInfo> userInfo =
            decodeUserInfo(std::string_view(reinterpret_cast<const char*>(sqlite3_column_blob(query.get(), 1)),
                                            static_cast<size_t>(sqlite3_column_bytes(query.get(), 1))));
        if (!userInfo) continue;
        sqlite3_reset(update.get());
        sqlite3_bind_int64(update.get(), 1, sqlite3_column_int64(query.get(), 0));
        bindValue(2, *userInfo, kGroupKey);
        bindValue(3, *userInfo, kDesktopEntryKey);
        bindValue(4, *userInfo, kCommandKey);
        bindValue(5, *userInfo, kOpenKey);
        updated = sqlite3_step(update.get()) == SQLITE_DONE;
    }
    if (!updated || result != SQLITE_DONE) {
        error = sqliteFailure(database, kMigrationStep);
        return false;
    }
    query.reset();
    update.reset();
    return executeStatements(database, "ALTER TABLE notifications DROP COLUMN user_info", kMigrationStep, error);
}

using Migration = bool (*)(sqlite3* database, std::string& error);

// kMigrations[n] takes a store from version n + 1 to version n + 2. Append only: a released
// migration never changes, since stores in the field went through it.
constexpr Migration kMigrations[] = {
    markAndRestoreGroupBytes, addServerInstance,     addPresentation,
    addStoreIdentity,         addPendingDeliveries, moveUserInfoIntoColumns,
};
static_assert(std::size(kMigrations) == kStoreVersion - 1, "one migration for each version after the first");

}  // namespace

bool createVersion1Schema(sqlite3* database, std::string& error) {
    return executeStatements(database, std::string(kVersion1Schema) + "PRAGMA user_version = 1;",
                             "cannot create the notification store", error);
}

bool migrateStore(sqlite3* database, int version, std::string& error) {
    for (; version < kStoreVersion; ++version) {
        if (!kMigrations[version - 1](database, error)) return false;
        if (!executeStatements(database, "PRAGMA user_version = " + std::to_string(version + 1), kMigrationStep,
                               error)) {
            return false;
        }
    }
    return true;
}

}  // namespace wrenly

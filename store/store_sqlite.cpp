#include "store/store_sqlite.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "store/centre_directory.hpp"
#include "store/sqlite_statement.hpp"
#include "store/store_files.hpp"
#include "store/store_migrations.hpp"

namespace wrenly {
namespace {

// Concurrent runs wait for each other's write step instead of failing with "database is locked".
constexpr int kBusyTimeoutMilliseconds = 60'000;

// How large the WAL may grow, in frames of one page, before a commit copies it into the store and
// starts it over. A run that opens the store alone, as most do, reads the whole WAL to rebuild the
// index in centre.db-shm (SQLite trusts no index that an ended process left): the smaller the WAL,
// the cheaper every run. But each copy syncs the WAL and the store, and the WAL's new header;
// some 16 deliveries fill this many. Measured, 48 to 64 balance the two here (32 and 128 cost more).
constexpr int kCheckpointFrames = 64;

// A delivery under way for longer than this was left by a run that was killed: a delivery ends
// within the tool's wait for the agent (10 s), with the agent's own start (2 s) before it.
constexpr std::chrono::seconds kAbandonedDelivery{60};

// How many notifications a removal reads and deletes at a time. SQLite lists the rows that one
// DELETE removes before it removes them, so this bounds the removal's memory beside the caller's
// (some 0.4 MiB); and each DELETE copies the pages that it changes into the journal of the
// removal's savepoint, so that fewer, larger pages write less: -remove ALL of 1,000,000 wrote
// 1.29 GB with pages of 1,024 and writes 0.62 GB with these (sqlite3's DELETE 0.36 GB).
constexpr std::size_t kRemovalPage = 16'384;

// How large a WAL that one large step left may stay once it has been copied into the store: above
// what the threshold lets the WAL reach, so that the common case never truncates it.
constexpr int kWalSizeLimitBytes = 1024 * 1024;

// Starts the WAL over once a checkpoint has copied all of it: SQLite does so at the first write of
// a transaction that began with nothing left to copy. The write is the store's version, read in
// the same transaction and written back unchanged (one page): never a version of this program's
// own, which a program still running from before an upgrade would stamp on a newer store.
void startWalOver(sqlite3* database) {
    const std::string begin = "PRAGMA journal_size_limit = " + std::to_string(kWalSizeLimitBytes) + "; BEGIN IMMEDIATE";
    if (sqlite3_exec(database, begin.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return;
    std::string error;
    Statement version = prepareStatement(database, "PRAGMA user_version", error);
    bool written = version && sqlite3_step(version.get()) == SQLITE_ROW;
    if (written) {
        const std::string rewrite =
            "PRAGMA user_version = " + std::to_string(sqlite3_column_int(version.get(), 0)) + "; COMMIT";
        version.reset();
        written = sqlite3_exec(database, rewrite.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    version.reset();
    if (!written && sqlite3_get_autocommit(database) == 0) sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
}

// SQLite's own automatic checkpoint would copy the WAL back but could not start it over: the run
// ends before its next write, and the run after it rebuilds an index in which nothing was copied
// yet. The WAL would only grow, and every commit past the threshold copy all of it again, with
// its fsyncs. So once everything is copied, a write starts the WAL over from its first frame,
// under a new salt that makes the frames behind it stale for every later run (startWalOver). The
// file keeps its blocks: a truncation would free them, and the next run's first sync would
// allocate them again (together some 1 ms of each checkpoint here). The size limit cuts back what
// a large removal left.
// It never waits: when other runs read the store at that moment, it leaves the rest to a later
// commit. SQLite lets this hook write, and calls it again for that write, below the threshold.
int checkpointLargeWal(void*, sqlite3* database, const char* schema, int frames) {
    if (frames < kCheckpointFrames) return SQLITE_OK;
    sqlite3_busy_timeout(database, 0);
    int walFrames = -1;
    int copied = -1;
    if (sqlite3_wal_checkpoint_v2(database, schema, SQLITE_CHECKPOINT_PASSIVE, &walFrames, &copied) == SQLITE_OK &&
        copied == walFrames) {
        startWalOver(database);
    }
    sqlite3_busy_timeout(database, kBusyTimeoutMilliseconds);
    return SQLITE_OK;
}

constexpr const char* kColumns =
    "SELECT id, sender, title, subtitle, message, sound, group_id, desktop_entry_id, command, open_url, "
    "delivered_at, server_id, server_instance, display_seconds, urgency, icon, actions FROM notifications";

// The user-info's keys, in the order of their columns in kColumns (from column 6) and in the
// statement that inserts a notification (from parameter 2).
constexpr const char* kUserInfoKeys[] = {kGroupKey, kDesktopEntryKey, kCommandKey, kOpenKey};

constexpr char kActionSeparator = ',';

void bindText(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
    if (text) {
        sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

// The bytes as stored: sqlite3_column_blob, so that nothing converts text that is not UTF-8.
std::optional<std::string> columnText(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return std::string(bytes != nullptr ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// The server's id in `column`, its instance in the next one.
std::optional<ServerCopy> columnServerCopy(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    return ServerCopy{static_cast<std::uint32_t>(sqlite3_column_int64(statement, column)),
                      columnText(statement, column + 1).value_or("")};
}

std::optional<std::string> joinedActions(const std::vector<std::string>& actions) {
    if (actions.empty()) return std::nullopt;
    std::string joined = actions.front();
    for (size_t index = 1; index < actions.size(); ++index) joined += kActionSeparator + actions[index];
    return joined;
}

std::vector<std::string> splitActions(const std::optional<std::string>& joined) {
    std::vector<std::string> actions;
    if (!joined) return actions;
    size_t start = 0;
    for (;;) {
        size_t end = joined->find(kActionSeparator, start);
        actions.push_back(joined->substr(start, end - start));
        if (end == std::string::npos) return actions;
        start = end + 1;
    }
}

// A row of kColumns.
Notification readRow(sqlite3_stmt* statement) {
    Notification notification;
    notification.identifier = sqlite3_column_int64(statement, 0);
    notification.sender = columnText(statement, 1).value_or("");
    notification.title = columnText(statement, 2);
    notification.subtitle = columnText(statement, 3);
    notification.message = columnText(statement, 4);
    notification.soundName = columnText(statement, 5);
    int column = 6;
    for (const char* key : kUserInfoKeys) {
        if (std::optional<std::string> value = columnText(statement, column++)) {
            notification.userInfo.emplace(key, std::move(*value));
        }
    }
    notification.deliveredAt = sqlite3_column_int64(statement, 10);
    notification.serverCopy = columnServerCopy(statement, 11);
    if (sqlite3_column_type(statement, 13) != SQLITE_NULL) {
        notification.displaySeconds = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 13));
    }
    if (sqlite3_column_type(statement, 14) != SQLITE_NULL) {
        notification.urgency = static_cast<Urgency>(std::clamp(sqlite3_column_int(statement, 14), 0, 2));
    }
    notification.icon = columnText(statement, 15);
    notification.actions = splitActions(columnText(statement, 16));
    return notification;
}

// Runs a prepared query to its end, handing each row to `row`.
bool stepRows(sqlite3* database, sqlite3_stmt* statement, const std::function<bool(sqlite3_stmt*)>& row,
              std::string& error) {
    for (;;) {
        int result = sqlite3_step(statement);
        if (result == SQLITE_DONE) return true;
        if (result != SQLITE_ROW) {
            error = sqliteFailure(database, "cannot read the notification store");
            return false;
        }
        if (!row(statement)) return false;
    }
}

bool stepDone(sqlite3* database, sqlite3_stmt* statement, const char* step, std::string& error) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        error = sqliteFailure(database, step);
        return false;
    }
    return true;
}

std::int64_t microsecondsNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t secondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The statement (which names the table last) for the selection, prepared and bound. One fixed
// statement per shape of selection, so that each can use the (sender, group_id) index. Deliveries
// under way are no part of any selection: they are nobody's to list, remove or replace yet.
Statement prepareSelection(sqlite3* database, std::string sql, const NotificationSelection& selection,
                           const char* ending, std::string& error) {
    if (selection.sender && selection.group) {
        sql += " WHERE sender = ?1 AND group_id = ?2 AND";
    } else if (selection.sender) {
        sql += " WHERE sender = ?1 AND";
    } else if (selection.group) {
        sql += " WHERE group_id = ?2 AND";
    } else {
        sql += " WHERE";
    }
    sql += " pending_since IS NULL";
    sql += ending;
    Statement statement = prepareStatement(database, sql, error);
    if (!statement) return nullptr;
    if (selection.sender) bindText(statement.get(), 1, selection.sender);
    if (selection.group) bindText(statement.get(), 2, selection.group);
    return statement;
}

// What the file at hand is, read from its header and schema before anything writes to it.
struct StoreState {
    std::int32_t applicationId = 0;
    int version = 0;
    int schemaObjects = 0;
    std::string notificationColumns;
};

enum class StoreKind { current, older, empty, newer, foreign };

StoreKind classify(const StoreState& state) {
    if (state.applicationId == kStoreApplicationId) {
        if (state.version > kStoreVersion) return StoreKind::newer;
        if (state.version == kStoreVersion) return StoreKind::current;
        if (state.version >= 1) return StoreKind::older;
        return StoreKind::foreign;
    }
    if (state.applicationId != 0) return StoreKind::foreign;
    if (state.version == 0 && state.schemaObjects == 0) return StoreKind::empty;
    // 0.1.0 did not mark its stores: its schema does.
    if (state.version == 1 && state.notificationColumns == kVersion1Columns) return StoreKind::older;
    return StoreKind::foreign;
}

}  // namespace

SqliteNotificationStore::SqliteNotificationStore(Database database, std::string path, FileIdentity identity)
    : m_database(std::move(database)), m_path(std::move(path)), m_identity(identity) {}

std::unique_ptr<SqliteNotificationStore> SqliteNotificationStore::open(const std::string& path, std::string& error) {
    auto fail = [&](const std::string& reason) {
        error = "cannot open the notification store " + path + ": " + reason;
        return nullptr;
    };
    std::string reason;
    std::optional<std::string> resolved = prepareStoreFiles(path, reason);
    if (!resolved) return fail(reason);

    // NOFOLLOW refuses a link anywhere in the path: the directory's links are resolved already,
    // so it guards the store's own name against a link planted since.
    sqlite3* raw = nullptr;
    int opened = sqlite3_open_v2(resolved->c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    Database database(raw);
    if (opened != SQLITE_OK) return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
    // The WAL stays when a run closes: no checkpoint (and no fsync) at the end of every run, and
    // a WAL beside a file that turns out not to be ours is never written into it. A commit that
    // leaves the WAL large copies it and starts it over (checkpointLargeWal).
    sqlite3_db_config(database.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(database.get(), kBusyTimeoutMilliseconds);
    sqlite3_wal_hook(database.get(), checkpointLargeWal, nullptr);
    sqlite3_extended_result_codes(database.get(), 1);
    struct stat status {};
    if (stat(resolved->c_str(), &status) != 0) return fail(std::strerror(errno));

    auto store = std::unique_ptr<SqliteNotificationStore>(
        new SqliteNotificationStore(std::move(database), path, FileIdentity{status.st_dev, status.st_ino}));
    // Runs that open a new store at the same moment can meet in a lock upgrade, which SQLite
    // refuses at once rather than wait for (its busy handler would deadlock there): try again.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
    std::minstd_rand jitter(static_cast<unsigned>(getpid()));
    for (;;) {
        Preparation prepared = store->prepareSchema(error);
        if (prepared == Preparation::ready) return store;
        store->rollback();
        if (prepared == Preparation::failed || std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + jitter() % 20));
    }
}

std::unique_ptr<SqliteNotificationStore> SqliteNotificationStore::openCentre(std::string& error) {
    if (!prepareCentreDirectory(error)) return nullptr;
    return open(centreStorePath(), error);
}

SqliteNotificationStore::Preparation SqliteNotificationStore::prepareSchema(std::string& error) {
    sqlite3* connection = m_database.get();
    auto fail = [&](const std::string& reason) {
        error = "cannot open the notification store " + m_path + ": " + reason;
        return (sqlite3_errcode(connection) & 0xFF) == SQLITE_BUSY ? Preparation::busy : Preparation::failed;
    };
    // A current store is told by the two numbers of its header alone: the schema's objects are
    // counted and the table's columns listed only for a store to create, migrate or refuse.
    auto readNumber = [&](const char* pragma, int& number) {
        std::string ignored;
        Statement query = prepareStatement(connection, pragma, ignored);
        if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return false;
        number = sqlite3_column_int(query.get(), 0);
        return true;
    };
    // Plain pragmas read the header without parsing the schema, which the table-valued
    // pragma_application_id would parse first (some 170,000 instructions of a delivery's 2.9 M).
    // Two statements are two snapshots, read in this order: a store's application id never
    // changes once set, and its version only grows, so an application id of ours followed by
    // the current version says that the store was current when the second was read, as one
    // snapshot would. Any other answer is read again below, in one snapshot.
    auto readHeader = [&](StoreState& state) {
        return readNumber("PRAGMA application_id", state.applicationId) &&
               readNumber("PRAGMA user_version", state.version);
    };
    auto readSchema = [&](StoreState& state) {
        std::string ignored;
        // One statement, so one snapshot: another run may create the schema in between.
        Statement query = prepareStatement(connection,
                                           "SELECT (SELECT application_id FROM pragma_application_id), "
                                           "(SELECT user_version FROM pragma_user_version), "
                                           "(SELECT count(*) FROM sqlite_schema), "
                                           "(SELECT group_concat(name) FROM pragma_table_info('notifications'))",
                                           ignored);
        if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return false;
        state.applicationId = sqlite3_column_int(query.get(), 0);
        state.version = sqlite3_column_int(query.get(), 1);
        state.schemaObjects = sqlite3_column_int(query.get(), 2);
        state.notificationColumns = columnText(query.get(), 3).value_or("");
        return true;
    };
    // Refuses what is not ours, or too new, before anything can write to it.
    auto usable = [&](StoreKind kind, const StoreState& state) {
        if (kind == StoreKind::newer) {
            error = "cannot open the notification store " + m_path +
                    ": it was written by a newer version of wrenly-notifier (store version " +
                    std::to_string(state.version) + ")";
            return false;
        }
        if (kind == StoreKind::foreign) {
            error = "cannot open the notification store " + m_path +
                    ": it is not a notification store of wrenly-notifier (move it away, or set WRENLY_CENTRE_DIR "
                    "to another directory)";
            return false;
        }
        return true;
    };

    StoreState state;
    if (!readHeader(state)) return fail(sqliteErrorText(connection));
    if (classify(state) != StoreKind::current) {
        state = StoreState{};
        if (!readSchema(state)) return fail(sqliteErrorText(connection));
    }
    StoreKind kind = classify(state);
    if (!usable(kind, state)) return Preparation::failed;

    // Ours from here on. NORMAL in WAL mode: commits write the WAL without an fsync.
    std::string stepError;
    if (!makeStoreFilesPrivate(sqlite3_db_filename(connection, "main"), stepError)) return fail(stepError);
    if (!execute("PRAGMA journal_mode = WAL", stepError)) return fail(stepError);
    if (!execute("PRAGMA synchronous = NORMAL", stepError)) return fail(stepError);
    if (kind == StoreKind::current) return Preparation::ready;

    // A new, empty file or an older store: the first run to take the write lock creates or
    // migrates it, the others find it done.
    if (!beginImmediate(stepError)) return fail(stepError);
    if (!readSchema(state)) return fail(sqliteErrorText(connection));
    kind = classify(state);
    if (!usable(kind, state)) return Preparation::failed;
    if (kind == StoreKind::empty) {
        if (!createVersion1Schema(connection, stepError)) return fail(stepError);
        state.version = 1;
    }
    if (kind != StoreKind::current && !migrateStore(connection, state.version, stepError)) return fail(stepError);
    if (!commit(stepError)) return fail(stepError);
    return Preparation::ready;
}

bool SqliteNotificationStore::execute(const char* sql, std::string& error) {
    if (sqlite3_exec(m_database.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = "cannot write the notification store " + m_path + ": " + sqliteErrorText(m_database.get());
        return false;
    }
    return true;
}

bool SqliteNotificationStore::beginImmediate(std::string& error) { return execute("BEGIN IMMEDIATE", error); }

bool SqliteNotificationStore::commit(std::string& error) { return execute("COMMIT", error); }

void SqliteNotificationStore::rollback() {
    if (sqlite3_get_autocommit(m_database.get()) == 0) {
        std::string ignored;
        execute("ROLLBACK", ignored);
    }
}

bool SqliteNotificationStore::visitRows(sqlite3_stmt* query, const std::function<void(Notification&&)>& visit,
                                        std::string& error) {
    return stepRows(
        m_database.get(), query,
        [&](sqlite3_stmt* row) {
            visit(readRow(row));
            return true;
        },
        error);
}

bool SqliteNotificationStore::forEachNotification(const NotificationSelection& selection,
                                                  const std::function<void(Notification&&)>& visit,
                                                  std::string& error) {
    Statement query = prepareSelection(m_database.get(), kColumns, selection, " ORDER BY id", error);
    return query && visitRows(query.get(), visit, error);
}

bool SqliteNotificationStore::forEachGroup(const NotificationSelection& selection,
                                           const std::function<void(std::string&&)>& visit, std::string& error) {
    Statement query = prepareSelection(m_database.get(), "SELECT DISTINCT group_id FROM notifications", selection,
                                       " ORDER BY group_id", error);
    return query && stepRows(
                        m_database.get(), query.get(),
                        [&](sqlite3_stmt* row) {
                            if (std::optional<std::string> group = columnText(row, 0)) visit(std::move(*group));
                            return true;
                        },
                        error);
}

StoreResult<std::optional<Notification>> SqliteNotificationStore::findNotification(std::int64_t identifier) {
    return findRow(identifier, "");
}

StoreResult<std::optional<Notification>> SqliteNotificationStore::findDeliveredNotification(std::int64_t identifier) {
    return findRow(identifier, " AND pending_since IS NULL");
}

StoreResult<std::optional<Notification>> SqliteNotificationStore::findRow(std::int64_t identifier,
                                                                          const char* condition) {
    std::string error;
    std::optional<Notification> found;
    Statement query = prepareStatement(m_database.get(), std::string(kColumns) + " WHERE id = ?1" + condition, error);
    if (!query) return StoreFailure(error);
    sqlite3_bind_int64(query.get(), 1, identifier);
    bool read = stepRows(
        m_database.get(), query.get(),
        [&](sqlite3_stmt* row) {
            found = readRow(row);
            return true;
        },
        error);
    if (!read) return StoreFailure(error);
    return found;
}

bool SqliteNotificationStore::insertNotification(Notification& notification, std::string& error) {
    return insert(notification, Delivery::delivered, error);
}

bool SqliteNotificationStore::insertPendingNotification(Notification& notification, std::string& error) {
    return insert(notification, Delivery::underWay, error);
}

bool SqliteNotificationStore::insert(Notification& notification, Delivery delivery, std::string& error) {
    Statement insert =
        prepareStatement(m_database.get(),
                         "INSERT INTO notifications (sender, group_id, desktop_entry_id, command, open_url, title, "
                         "subtitle, message, sound, delivered_at, display_seconds, urgency, icon, actions, "
                         "pending_since) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                         error);
    if (!insert) return false;
    notification.deliveredAt = microsecondsNow();
    bindText(insert.get(), 1, notification.sender);
    int parameter = 2;
    for (const char* key : kUserInfoKeys) bindText(insert.get(), parameter++, userInfoValue(notification, key));
    bindText(insert.get(), 6, notification.title);
    bindText(insert.get(), 7, notification.subtitle);
    bindText(insert.get(), 8, notification.message);
    bindText(insert.get(), 9, notification.soundName);
    sqlite3_bind_int64(insert.get(), 10, *notification.deliveredAt);
    if (notification.displaySeconds) sqlite3_bind_int64(insert.get(), 11, *notification.displaySeconds);
    if (notification.urgency) sqlite3_bind_int(insert.get(), 12, static_cast<int>(*notification.urgency));
    bindText(insert.get(), 13, notification.icon);
    bindText(insert.get(), 14, joinedActions(notification.actions));
    if (delivery == Delivery::underWay) sqlite3_bind_int64(insert.get(), 15, *notification.deliveredAt);
    if (!stepDone(m_database.get(), insert.get(), "cannot store the notification in", error)) return false;
    notification.identifier = sqlite3_last_insert_rowid(m_database.get());
    return true;
}

StoreResult<RowOutcome> SqliteNotificationStore::changeRow(const char* sql, std::int64_t identifier,
                                                           const char* step) {
    std::string error;
    Statement change = prepareStatement(m_database.get(), sql, error);
    if (!change) return StoreFailure(error);
    sqlite3_bind_int64(change.get(), 1, identifier);
    if (!stepDone(m_database.get(), change.get(), step, error)) return StoreFailure(error);
    // One write step: of the runs changing the same row, one finds it.
    return sqlite3_changes(m_database.get()) > 0 ? RowOutcome::done : RowOutcome::notThere;
}

StoreResult<RowOutcome> SqliteNotificationStore::publishNotification(std::int64_t identifier) {
    return changeRow("UPDATE notifications SET pending_since = NULL WHERE id = ?1", identifier,
                     "cannot deliver the notification in");
}

bool SqliteNotificationStore::removeAbandonedDeliveries(std::string& error) {
    const std::int64_t startedBefore = microsecondsNow() - std::chrono::microseconds(kAbandonedDelivery).count();
    // Looked for first, by the partial index of deliveries under way: nearly every run finds
    // none, and preparing the DELETE compiles the trigger that it fires (some 50,000
    // instructions of a delivery). The DELETE applies its own condition again.
    Statement abandoned =
        prepareStatement(m_database.get(), "SELECT 1 FROM notifications WHERE pending_since < ?1 LIMIT 1", error);
    if (!abandoned) return false;
    sqlite3_bind_int64(abandoned.get(), 1, startedBefore);
    bool found = false;
    if (!stepRows(
            m_database.get(), abandoned.get(), [&](sqlite3_stmt*) { return found = true; }, error)) {
        return false;
    }
    if (!found) return true;
    Statement remove = prepareStatement(m_database.get(), "DELETE FROM notifications WHERE pending_since < ?1", error);
    if (!remove) return false;
    sqlite3_bind_int64(remove.get(), 1, startedBefore);
    return stepDone(m_database.get(), remove.get(), "cannot remove abandoned deliveries from", error);
}

bool SqliteNotificationStore::removeNotification(std::int64_t identifier, std::string& error) {
    StoreResult<RowOutcome> removed =
        changeRow("DELETE FROM notifications WHERE id = ?1", identifier, "cannot remove the notification from");
    if (!removed) error = removed.error();
    return removed.has_value();
}

StoreResult<RowOutcome> SqliteNotificationStore::takeNotification(std::int64_t identifier) {
    return changeRow("DELETE FROM notifications WHERE id = ?1 AND pending_since IS NULL", identifier,
                     "cannot remove the notification from");
}

bool SqliteNotificationStore::readShown(const NotificationSelection& selection, std::vector<RemovedNotification>& shown,
                                        std::string& error) {
    Statement query =
        prepareSelection(m_database.get(), "SELECT id, delivered_at, server_id, server_instance FROM notifications",
                         selection, " AND server_id IS NOT NULL ORDER BY id", error);
    return query && stepRows(
                        m_database.get(), query.get(),
                        [&](sqlite3_stmt* row) {
                            shown.push_back(
                                {sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1), columnServerCopy(row, 2)});
                            return true;
                        },
                        error);
}

bool SqliteNotificationStore::removeNotifications(const NotificationSelection& selection,
                                                  const std::function<void(const RemovedNotification&)>& removed,
                                                  std::string& error) {
    // In pages of ids: a DELETE ... RETURNING would hold every removed row in memory before it
    // handed back the first. A page is read, then deleted by the same conditions over its range
    // of ids; the savepoint makes the pages one step, inside the caller's transaction or alone.
    constexpr const char* kColumnsRead = "SELECT id, delivered_at, server_id, server_instance FROM notifications";
    const std::string pageEnding = " AND id > ?3 ORDER BY id LIMIT " + std::to_string(kRemovalPage);
    Statement page = prepareSelection(m_database.get(), kColumnsRead, selection, pageEnding.c_str(), error);
    // Prepared for the first page that has rows: a delivery into a new group removes nothing, and
    // preparing a DELETE compiles the trigger that it fires.
    Statement remove;
    if (!page || !execute("SAVEPOINT removal", error)) return false;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    bool done = false;
    bool read = true;
    while (read && !done) {
        sqlite3_reset(page.get());
        sqlite3_bind_int64(page.get(), 3, after);
        std::int64_t first = 0;
        std::size_t rows = 0;
        read = stepRows(
            m_database.get(), page.get(),
            [&](sqlite3_stmt* row) {
                RemovedNotification notification{sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1),
                                                 columnServerCopy(row, 2)};
                if (rows++ == 0) first = notification.identifier;
                after = notification.identifier;
                removed(notification);
                return true;
            },
            error);
        done = rows < kRemovalPage;
        if (read && rows > 0 && !remove) {
            remove = prepareSelection(m_database.get(), "DELETE FROM notifications", selection,
                                      " AND id BETWEEN ?3 AND ?4", error);
            read = remove != nullptr;
        }
        if (read && rows > 0) {
            sqlite3_reset(remove.get());
            sqlite3_bind_int64(remove.get(), 3, first);
            sqlite3_bind_int64(remove.get(), 4, after);
            read = stepDone(m_database.get(), remove.get(), "cannot remove the notifications from", error);
        }
    }
    std::string ignored;
    if (!read) {
        execute("ROLLBACK TO removal", ignored);
        execute("RELEASE removal", ignored);
        return false;
    }
    return execute("RELEASE removal", error);
}

StoreResult<RowOutcome> SqliteNotificationStore::setServerCopy(std::int64_t identifier,
                                                               const std::optional<ServerCopy>& copy) {
    constexpr const char* kStep = "cannot record the shown notification in";
    std::string error;
    Statement update = prepareStatement(
        m_database.get(), "UPDATE notifications SET server_id = ?2, server_instance = ?3 WHERE id = ?1", error);
    // The notification that this one replaced in place no longer has the copy: its removal must not
    // take this one off the screen, nor a later agent show it there again.
    Statement release = prepareStatement(m_database.get(),
                                         "UPDATE notifications SET server_id = NULL, server_instance = NULL "
                                         "WHERE server_id = ?2 AND server_instance IS ?3 AND id <> ?1",
                                         error);
    if (!update || !release || !beginImmediate(error)) return StoreFailure(error);
    sqlite3_bind_int64(update.get(), 1, identifier);
    if (copy) {
        sqlite3_bind_int64(update.get(), 2, copy->identifier);
        bindText(update.get(), 3, copy->instance);
    }
    bool recorded = stepDone(m_database.get(), update.get(), kStep, error);
    bool held = recorded && sqlite3_changes(m_database.get()) > 0;
    if (recorded && held && copy) {
        sqlite3_bind_int64(release.get(), 1, identifier);
        sqlite3_bind_int64(release.get(), 2, copy->identifier);
        bindText(release.get(), 3, copy->instance);
        recorded = stepDone(m_database.get(), release.get(), kStep, error);
    }
    if (!recorded || !commit(error)) {
        rollback();
        return StoreFailure(error);
    }
    return held ? RowOutcome::done : RowOutcome::notThere;
}

bool SqliteNotificationStore::shownNotifications(std::vector<Notification>& shown, std::string& error) {
    Statement query =
        prepareStatement(m_database.get(), std::string(kColumns) + " WHERE server_id IS NOT NULL ORDER BY id", error);
    return query &&
           visitRows(
               query.get(), [&](Notification&& notification) { shown.push_back(std::move(notification)); }, error);
}

bool SqliteNotificationStore::heldNotifications(const std::vector<std::int64_t>& identifiers,
                                                std::set<std::int64_t>& held, std::string& error) {
    Statement query = prepareStatement(m_database.get(), "SELECT 1 FROM notifications WHERE id = ?1", error);
    if (!query) return false;
    for (std::int64_t identifier : identifiers) {
        sqlite3_reset(query.get());
        sqlite3_bind_int64(query.get(), 1, identifier);
        bool found = false;
        if (!stepRows(
                m_database.get(), query.get(), [&](sqlite3_stmt*) { return found = true; }, error)) {
            return false;
        }
        if (found) held.insert(identifier);
    }
    return true;
}

bool SqliteNotificationStore::takeLeftCopies(const std::vector<std::int64_t>& identifiers,
                                             std::optional<std::chrono::seconds> unclaimedFor,
                                             std::vector<LeftCopy>& taken, std::string& error) {
    constexpr const char* kReturning = " RETURNING notification_id, group_id, actions, server_id, server_instance";
    std::int64_t leftBy = unclaimedFor && unclaimedFor->count() > 0 ? secondsNow() - unclaimedFor->count() : INT64_MAX;
    // Read first: nearly every call finds nothing unclaimed, and then takes no write lock for it.
    Statement unclaimed =
        prepareStatement(m_database.get(), "SELECT 1 FROM copies_leaving WHERE left_at <= ?1 LIMIT 1", error);
    if (!unclaimed) return false;
    sqlite3_bind_int64(unclaimed.get(), 1, leftBy);
    bool anyUnclaimed = false;
    if (unclaimedFor &&
        !stepRows(
            m_database.get(), unclaimed.get(), [&](sqlite3_stmt*) { return anyUnclaimed = true; }, error)) {
        return false;
    }
    if (identifiers.empty() && !anyUnclaimed) return true;

    Statement byNotification = prepareStatement(
        m_database.get(), std::string("DELETE FROM copies_leaving WHERE notification_id = ?1") + kReturning, error);
    Statement byAge = prepareStatement(
        m_database.get(), std::string("DELETE FROM copies_leaving WHERE left_at <= ?1") + kReturning, error);
    if (!byNotification || !byAge || !beginImmediate(error)) return false;
    auto take = [&](sqlite3_stmt* row) {
        taken.push_back({sqlite3_column_int64(row, 0), columnText(row, 1), splitActions(columnText(row, 2)),
                         columnServerCopy(row, 3).value_or(ServerCopy{})});
        return true;
    };
    bool read = true;
    for (std::size_t index = 0; read && index < identifiers.size(); ++index) {
        sqlite3_reset(byNotification.get());
        sqlite3_bind_int64(byNotification.get(), 1, identifiers[index]);
        read = stepRows(m_database.get(), byNotification.get(), take, error);
    }
    if (read && anyUnclaimed) {
        sqlite3_bind_int64(byAge.get(), 1, leftBy);
        read = stepRows(m_database.get(), byAge.get(), take, error);
    }
    if (!read || !commit(error)) {
        rollback();
        taken.clear();
        return false;
    }
    return true;
}

StoreResult<StoreFile> SqliteNotificationStore::followReplacement() {
    struct stat status {};
    bool removed = stat(m_path.c_str(), &status) != 0 && errno == ENOENT;
    // The stand-in stays until a file is there again.
    bool replaced = removed ? m_identity != FileIdentity{} : FileIdentity{status.st_dev, status.st_ino} != m_identity;
    if (!replaced) return StoreFile::same;
    std::string error;
    // The connection to the file that left closes without a checkpoint (set for every connection),
    // so that it never writes into, or deletes, the journal of the store in its place.
    if (removed) {
        // Made anew by the next run of the programs, never here: a store made under the user's
        // hands could take the place of a backup about to be moved in. Until then an empty store
        // in memory stands in.
        Database standIn = openStandIn(error);
        if (!standIn) return StoreFailure(error);
        m_database = std::move(standIn);
        m_identity = {};
    } else {
        std::unique_ptr<SqliteNotificationStore> current = open(m_path, error);
        if (!current) return StoreFailure(error);
        m_database = std::move(current->m_database);
        m_identity = current->m_identity;
    }
    m_storeIdentity.reset();
    return StoreFile::replaced;
}

std::string SqliteNotificationStore::identity() {
    if (!m_storeIdentity) {
        std::string error;
        Statement query = prepareStatement(m_database.get(), "SELECT identity FROM store_identity", error);
        std::optional<std::string> read;
        if (query && sqlite3_step(query.get()) == SQLITE_ROW) read = columnText(query.get(), 0);
        // Unreadable now, perhaps readable later: not kept.
        if (!read) return "";
        m_storeIdentity = std::move(read);
    }
    return *m_storeIdentity;
}

SqliteNotificationStore::Database SqliteNotificationStore::openStandIn(std::string& error) {
    sqlite3* raw = nullptr;
    int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database database(raw);
    std::string reason;
    if (opened != SQLITE_OK) {
        reason = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened);
    } else if (createVersion1Schema(database.get(), reason) && migrateStore(database.get(), 1, reason)) {
        return database;
    }
    error = "cannot stand in for the removed notification store " + m_path + ": " + reason;
    return nullptr;
}

}  // namespace wrenly

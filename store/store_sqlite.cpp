#include "store/store_sqlite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <nlohmann/json.hpp>

#include "store/centre_directory.hpp"

namespace wrenly {
namespace {

constexpr int kSchemaVersion = 1;

// Concurrent runs wait for each other's write step instead of failing with "database is locked".
constexpr int kBusyTimeoutMilliseconds = 60'000;

constexpr const char* kCreateSchema = R"sql(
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
PRAGMA user_version = 1;
)sql";

constexpr const char* kColumns =
    "SELECT id, sender, title, subtitle, message, sound, user_info, delivered_at, server_id FROM notifications";

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// "cannot read the notification store /path/centre.db: database disk image is malformed"
std::string failure(sqlite3* database, const std::string& step) {
    const char* file = sqlite3_db_filename(database, "main");
    return step + " " + (file != nullptr ? file : "") + ": " + sqlite3_errmsg(database);
}

Statement prepare(sqlite3* database, const std::string& sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        error = failure(database, "cannot query the notification store");
        return nullptr;
    }
    return Statement(raw);
}

void bindText(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
    if (text) {
        sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

std::optional<std::string> columnText(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

bool readRow(sqlite3_stmt* statement, UserNotification& notification, std::string& error) {
    notification.identifier = sqlite3_column_int64(statement, 0);
    notification.sender = columnText(statement, 1).value_or("");
    notification.title = columnText(statement, 2);
    notification.subtitle = columnText(statement, 3);
    notification.informativeText = columnText(statement, 4);
    notification.soundName = columnText(statement, 5);
    nlohmann::json userInfo = nlohmann::json::parse(columnText(statement, 6).value_or(""), nullptr, false);
    bool wellFormed = userInfo.is_object();
    for (auto& [key, value] : userInfo.items()) {
        wellFormed = wellFormed && value.is_string();
        if (wellFormed) notification.userInfo.emplace(key, value.get<std::string>());
    }
    if (!wellFormed) {
        const char* file = sqlite3_db_filename(sqlite3_db_handle(statement), "main");
        error = std::string("cannot read the notification store ") + (file != nullptr ? file : "") + ": notification " +
                std::to_string(*notification.identifier) + " has a malformed user-info";
        return false;
    }
    notification.actualDeliveryDate = sqlite3_column_int64(statement, 7);
    if (sqlite3_column_type(statement, 8) != SQLITE_NULL) {
        notification.serverIdentifier = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 8));
    }
    return true;
}

// Runs a prepared query to its end, handing each row to `row`.
bool stepRows(sqlite3* database, sqlite3_stmt* statement, const std::function<bool(sqlite3_stmt*)>& row,
              std::string& error) {
    for (;;) {
        int result = sqlite3_step(statement);
        if (result == SQLITE_DONE) return true;
        if (result != SQLITE_ROW) {
            error = failure(database, "cannot read the notification store");
            return false;
        }
        if (!row(statement)) return false;
    }
}

bool stepDone(sqlite3* database, sqlite3_stmt* statement, const char* step, std::string& error) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        error = failure(database, step);
        return false;
    }
    return true;
}

std::int64_t microsecondsNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

SqliteNotificationStore::SqliteNotificationStore(Database database, std::string path)
    : m_database(std::move(database)), m_path(std::move(path)) {}

std::unique_ptr<SqliteNotificationStore> SqliteNotificationStore::open(const std::string& path, std::string& error) {
    auto fail = [&](const std::string& reason) {
        error = "cannot open the notification store " + path + ": " + reason;
        return nullptr;
    };
    // Create the file ourselves, so that it is private from its first byte on.
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return fail(std::strerror(errno));
    ::close(descriptor);

    sqlite3* raw = nullptr;
    int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    Database database(raw);
    if (opened != SQLITE_OK) return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
    sqlite3_busy_timeout(database.get(), kBusyTimeoutMilliseconds);
    sqlite3_extended_result_codes(database.get(), 1);

    auto store = std::unique_ptr<SqliteNotificationStore>(new SqliteNotificationStore(std::move(database), path));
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
    auto readVersion = [&](int& version, int& tables) {
        std::string ignored;
        // One statement, so one snapshot: another run may create the schema in between.
        Statement query = prepare(
            connection, "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_schema)",
            ignored);
        if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return false;
        version = sqlite3_column_int(query.get(), 0);
        tables = sqlite3_column_int(query.get(), 1);
        return true;
    };
    auto checkVersion = [&](int version, int tables) -> bool {
        if (version > kSchemaVersion) {
            error = "cannot open the notification store " + m_path +
                    ": it was written by a newer version of wrenly-notifier (store version " +
                    std::to_string(version) + ")";
            return false;
        }
        if (version == 0 && tables != 0) {
            error = "cannot open the notification store " + m_path + ": it is a database of another program";
            return false;
        }
        return true;
    };

    // Reads only: a file that turns out not to be our store must stay exactly as it was.
    int version = 0;
    int tables = 0;
    if (!readVersion(version, tables)) return fail(sqlite3_errmsg(connection));
    if (!checkVersion(version, tables)) return Preparation::failed;

    std::string stepError;
    if (!execute("PRAGMA journal_mode = WAL", stepError)) return fail(stepError);
    if (version != 0) return Preparation::ready;

    // A new, empty file: the first run to take the write lock creates the schema, the others
    // find it made.
    if (!beginImmediate(stepError)) return fail(stepError);
    if (!readVersion(version, tables)) return fail(sqlite3_errmsg(connection));
    if (!checkVersion(version, tables)) return Preparation::failed;
    if (version == 0 && !execute(kCreateSchema, stepError)) return fail(stepError);
    if (!commit(stepError)) return fail(stepError);
    return Preparation::ready;
}

bool SqliteNotificationStore::execute(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(m_database.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        error = "cannot write the notification store " + m_path + ": " + (message != nullptr ? message : "unknown error");
        sqlite3_free(message);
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

bool SqliteNotificationStore::forEachNotification(const NotificationSelection& selection,
                                                  const std::function<void(UserNotification&&)>& visit,
                                                  std::string& error) {
    // One fixed query per shape of selection, so that each can use the (sender, group_id) index.
    std::string sql = kColumns;
    if (selection.sender && selection.groupID) {
        sql += " WHERE sender = ?1 AND group_id = ?2";
    } else if (selection.sender) {
        sql += " WHERE sender = ?1";
    } else if (selection.groupID) {
        sql += " WHERE group_id = ?2";
    }
    sql += " ORDER BY id";
    Statement query = prepare(m_database.get(), sql, error);
    if (!query) return false;
    if (selection.sender) bindText(query.get(), 1, selection.sender);
    if (selection.groupID) bindText(query.get(), 2, selection.groupID);
    return stepRows(
        m_database.get(), query.get(),
        [&](sqlite3_stmt* row) {
            UserNotification notification;
            if (!readRow(row, notification, error)) return false;
            visit(std::move(notification));
            return true;
        },
        error);
}

bool SqliteNotificationStore::findNotification(std::int64_t identifier, std::optional<UserNotification>& found,
                                               std::string& error) {
    found.reset();
    Statement query = prepare(m_database.get(), std::string(kColumns) + " WHERE id = ?1", error);
    if (!query) return false;
    sqlite3_bind_int64(query.get(), 1, identifier);
    return stepRows(
        m_database.get(), query.get(),
        [&](sqlite3_stmt* row) {
            UserNotification notification;
            if (!readRow(row, notification, error)) return false;
            found = std::move(notification);
            return true;
        },
        error);
}

bool SqliteNotificationStore::insertNotification(UserNotification& notification, std::string& error) {
    Statement insert = prepare(m_database.get(),
                               "INSERT INTO notifications (sender, group_id, title, subtitle, message, sound, "
                               "user_info, delivered_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                               error);
    if (!insert) return false;
    auto group = notification.userInfo.find("groupID");
    notification.actualDeliveryDate = microsecondsNow();
    bindText(insert.get(), 1, notification.sender);
    bindText(insert.get(), 2,
             group != notification.userInfo.end() ? std::optional(group->second) : std::nullopt);
    bindText(insert.get(), 3, notification.title);
    bindText(insert.get(), 4, notification.subtitle);
    bindText(insert.get(), 5, notification.informativeText);
    bindText(insert.get(), 6, notification.soundName);
    bindText(insert.get(), 7, nlohmann::json(notification.userInfo).dump(-1, ' ', false,
                                                                         nlohmann::json::error_handler_t::replace));
    sqlite3_bind_int64(insert.get(), 8, *notification.actualDeliveryDate);
    if (!stepDone(m_database.get(), insert.get(), "cannot store the notification in", error)) return false;
    notification.identifier = sqlite3_last_insert_rowid(m_database.get());
    return true;
}

bool SqliteNotificationStore::removeNotification(std::int64_t identifier, std::string& error) {
    Statement remove = prepare(m_database.get(), "DELETE FROM notifications WHERE id = ?1", error);
    if (!remove) return false;
    sqlite3_bind_int64(remove.get(), 1, identifier);
    return stepDone(m_database.get(), remove.get(), "cannot remove the notification from", error);
}

bool SqliteNotificationStore::setServerIdentifier(std::int64_t identifier,
                                                  std::optional<std::uint32_t> serverIdentifier,
                                                  std::string& error) {
    Statement update = prepare(m_database.get(), "UPDATE notifications SET server_id = ?2 WHERE id = ?1", error);
    if (!update) return false;
    sqlite3_bind_int64(update.get(), 1, identifier);
    if (serverIdentifier) {
        sqlite3_bind_int64(update.get(), 2, *serverIdentifier);
    } else {
        sqlite3_bind_null(update.get(), 2);
    }
    return stepDone(m_database.get(), update.get(), "cannot record the shown notification in", error);
}

bool SqliteNotificationStore::shownNotifications(std::vector<UserNotification>& shown, std::string& error) {
    Statement query =
        prepare(m_database.get(), std::string(kColumns) + " WHERE server_id IS NOT NULL ORDER BY id", error);
    if (!query) return false;
    return stepRows(
        m_database.get(), query.get(),
        [&](sqlite3_stmt* row) {
            UserNotification notification;
            if (!readRow(row, notification, error)) return false;
            shown.push_back(std::move(notification));
            return true;
        },
        error);
}

}  // namespace wrenly

/* The floor under an embedded delivery, for the benchmark: the SQL statements that
 * `WRENLY_PRESENTER=none wrenly-notifier -message TEXT -group GROUP` runs on its store, in the
 * same order and with the same connection settings, from a C program linked to SQLite and
 * nothing else (no GLib, no C++ runtime, no options, no checks of the centre's files).
 *
 *   delivery-statements-alone STORE SENDER GROUP MESSAGE
 *
 * What the tool spends beyond this program is its own; what this program spends beyond
 * /bin/true is SQLite's and the kernel's. Keep it in step with store/store_sqlite.cpp. */
#include <sqlite3.h>
#include <stdio.h>
#include <sys/time.h>

enum { kCheckpointFrames = 64, kBusyTimeoutMilliseconds = 60000, kRemovalPage = 16384 };

/* Once a checkpoint has copied the whole WAL, a write of the version that the store holds starts
 * the WAL over from its first frame. */
static void startWalOver(sqlite3* database) {
    if (sqlite3_exec(database, "PRAGMA journal_size_limit = 1048576; BEGIN IMMEDIATE", NULL, NULL, NULL) != SQLITE_OK)
        return;
    sqlite3_stmt* version = NULL;
    int written = sqlite3_prepare_v2(database, "PRAGMA user_version", -1, &version, NULL) == SQLITE_OK &&
                  sqlite3_step(version) == SQLITE_ROW;
    if (written) {
        char rewrite[64];
        snprintf(rewrite, sizeof rewrite, "PRAGMA user_version = %d; COMMIT", sqlite3_column_int(version, 0));
        sqlite3_finalize(version);
        version = NULL;
        written = sqlite3_exec(database, rewrite, NULL, NULL, NULL) == SQLITE_OK;
    }
    sqlite3_finalize(version);
    if (!written && sqlite3_get_autocommit(database) == 0) sqlite3_exec(database, "ROLLBACK", NULL, NULL, NULL);
}

static int checkpointLargeWal(void* unused, sqlite3* database, const char* schema, int frames) {
    (void)unused;
    if (frames < kCheckpointFrames) return SQLITE_OK;
    sqlite3_busy_timeout(database, 0);
    int walFrames = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(database, schema, SQLITE_CHECKPOINT_PASSIVE, &walFrames, &copied) == SQLITE_OK &&
        copied == walFrames) {
        startWalOver(database);
    }
    sqlite3_busy_timeout(database, kBusyTimeoutMilliseconds);
    return SQLITE_OK;
}

static int failed(sqlite3* database, const char* step) {
    fprintf(stderr, "delivery-statements-alone: %s: %s\n", step, sqlite3_errmsg(database));
    sqlite3_close_v2(database);
    return 1;
}

static int execute(sqlite3* database, const char* sql) {
    return sqlite3_exec(database, sql, NULL, NULL, NULL) == SQLITE_OK;
}

static sqlite3_stmt* prepare(sqlite3* database, const char* sql) {
    sqlite3_stmt* statement = NULL;
    return sqlite3_prepare_v2(database, sql, -1, &statement, NULL) == SQLITE_OK ? statement : NULL;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fputs("usage: delivery-statements-alone STORE SENDER GROUP MESSAGE\n", stderr);
        return 2;
    }
    const char* sender = argv[2];
    const char* group = argv[3];
    sqlite3* database = NULL;
    /* One thread, as the static tool (store/sqlite_single_thread.cpp). */
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (sqlite3_open_v2(argv[1], &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                        NULL) != SQLITE_OK) {
        return failed(database, "open");
    }
    sqlite3_db_config(database, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, (int*)NULL);
    sqlite3_busy_timeout(database, kBusyTimeoutMilliseconds);
    sqlite3_wal_hook(database, checkpointLargeWal, NULL);
    sqlite3_extended_result_codes(database, 1);
    if (!execute(database, "PRAGMA application_id") || !execute(database, "PRAGMA user_version") ||
        !execute(database, "PRAGMA synchronous = NORMAL") || !execute(database, "BEGIN IMMEDIATE")) {
        return failed(database, "the header");
    }
    struct timeval now;
    gettimeofday(&now, NULL);
    const sqlite3_int64 microseconds = (sqlite3_int64)now.tv_sec * 1000000 + now.tv_usec;

    /* Deliveries abandoned by killed runs: looked for before a DELETE is prepared. */
    sqlite3_stmt* abandoned = prepare(database, "SELECT 1 FROM notifications WHERE pending_since < ?1 LIMIT 1");
    if (abandoned == NULL) return failed(database, "abandoned deliveries");
    sqlite3_bind_int64(abandoned, 1, microseconds - 60 * 1000000LL);
    sqlite3_step(abandoned);
    sqlite3_finalize(abandoned);

    /* The group's notifications, a page at a time, then deleted over the page's range of ids. */
    if (!execute(database, "SAVEPOINT removal")) return failed(database, "savepoint");
    sqlite3_stmt* page = prepare(database,
                                 "SELECT id, delivered_at, server_id, server_instance FROM notifications "
                                 "WHERE sender = ?1 AND group_id = ?2 AND id > ?3 ORDER BY id LIMIT 16384");
    if (page == NULL) return failed(database, "the group's page");
    sqlite3_bind_text(page, 1, sender, -1, SQLITE_STATIC);
    sqlite3_bind_text(page, 2, group, -1, SQLITE_STATIC);
    sqlite3_bind_int64(page, 3, -1);
    sqlite3_int64 first = 0, last = 0;
    int rows = 0;
    while (sqlite3_step(page) == SQLITE_ROW) {
        last = sqlite3_column_int64(page, 0);
        if (rows++ == 0) first = last;
    }
    sqlite3_finalize(page);
    if (rows > 0) {
        sqlite3_stmt* removal = prepare(
            database, "DELETE FROM notifications WHERE sender = ?1 AND group_id = ?2 AND id BETWEEN ?3 AND ?4");
        if (removal == NULL) return failed(database, "the group's removal");
        sqlite3_bind_text(removal, 1, sender, -1, SQLITE_STATIC);
        sqlite3_bind_text(removal, 2, group, -1, SQLITE_STATIC);
        sqlite3_bind_int64(removal, 3, first);
        sqlite3_bind_int64(removal, 4, last);
        int removed = sqlite3_step(removal);
        sqlite3_finalize(removal);
        if (removed != SQLITE_DONE) return failed(database, "the group's removal");
    }
    if (!execute(database, "RELEASE removal")) return failed(database, "release");

    sqlite3_stmt* insert = prepare(database,
                                   "INSERT INTO notifications (sender, group_id, desktop_entry_id, command, open_url, "
                                   "title, subtitle, message, sound, delivered_at, display_seconds, urgency, icon, "
                                   "actions, pending_since) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                                   "?12, ?13, ?14, ?15)");
    if (insert == NULL) return failed(database, "the insert");
    sqlite3_bind_text(insert, 1, sender, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, group, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 8, argv[4], -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 10, microseconds);
    int inserted = sqlite3_step(insert);
    sqlite3_finalize(insert);
    if (inserted != SQLITE_DONE || !execute(database, "COMMIT")) return failed(database, "the commit");
    sqlite3_close_v2(database);
    return 0;
}

/*
 * Opens a database file with SQLite for a single piece of SQL and closes it again, so no
 * connection or lock outlives a call. executeSql writes and reports problems as test failures,
 * while querySql reads one value through a read-only connection.
 */
#include "tests/support/sqlite_file.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace wrenly::test {

void executeSql(const std::filesystem::path& path, const std::string& sql, CheckpointOnClose checkpoint) {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
    if (checkpoint == CheckpointOnClose::no) sqlite3_db_config(database, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    char* message = nullptr;
    int result = sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message);
    // EXPECT rather than ASSERT, so that a failing statement still reaches the free and the close
    // below.
    EXPECT_EQ(result, SQLITE_OK) << (message != nullptr ? message : "");
    sqlite3_free(message);
    ASSERT_EQ(sqlite3_close(database), SQLITE_OK);
}

std::optional<std::string> querySql(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* database = nullptr;
    std::optional<std::string> value;
    // Read-only mode does not create a missing file; the query then yields none.
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
            // SQLite converts a number to text here, so 42 comes back as "42". The byte count
            // keeps embedded zero bytes.
            value = std::string(reinterpret_cast<const char*>(sqlite3_column_blob(statement, 0)),
                                static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
        }
        // An unfinalized statement would make sqlite3_close return SQLITE_BUSY.
        sqlite3_finalize(statement);
    }
    EXPECT_EQ(sqlite3_close(database), SQLITE_OK);
    return value;
}

}  // namespace wrenly::test

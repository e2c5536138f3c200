/*
 * Prepares and runs SQL, turning a failure into text through sqliteFailure, which puts the step
 * and file before sqliteErrorText's message. That message is read from the connection, so it must
 * be taken before another call there replaces it.
 */
#include "store/sqlite_statement.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "system/file_size_limit.hpp"

namespace wrenly {

std::string sqliteErrorText(sqlite3* database) {
    std::string text = sqlite3_errmsg(database);
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE, 778, gives 10,
    // SQLITE_IOERR.
    int primary = sqlite3_extended_errcode(database) & 0xFF;
    // For other failures the system's errno could be left from an earlier call and mislead.
    if (primary != SQLITE_IOERR && primary != SQLITE_FULL && primary != SQLITE_CANTOPEN) return text;
    if (int systemError = sqlite3_system_errno(database); systemError != 0) {
        text += std::string(" (") + std::strerror(systemError) + ")";
    }
    if (std::optional<std::uint64_t> limit = fileSizeLimit()) {
        text += "; files may grow to " + std::to_string(*limit) + " bytes at most here (ulimit -f)";
    }
    return text;
}

std::string sqliteFailure(sqlite3* database, const std::string& step) {
    const char* file = sqlite3_db_filename(database, "main");
    return step + " " + (file != nullptr ? file : "") + ": " + sqliteErrorText(database);
}

Statement prepareStatement(sqlite3* database, const std::string& sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    // Compiles only the first statement in `sql`; the null tail pointer drops word of the rest.
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        error = sqliteFailure(database, "cannot query the notification store");
        return nullptr;
    }
    return Statement(raw);
}

bool executeStatements(sqlite3* database, const std::string& sql, const std::string& step, std::string& error) {
    // Stops at the first failing statement; earlier ones stay in effect unless the caller's
    // transaction is rolled back.
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqliteFailure(database, step);
        return false;
    }
    return true;
}

}  // namespace wrenly

#include "store/sqlite_statement.hpp"

namespace wrenly {

std::string sqliteFailure(sqlite3* database, const std::string& step) {
    const char* file = sqlite3_db_filename(database, "main");
    return step + " " + (file != nullptr ? file : "") + ": " + sqlite3_errmsg(database);
}

Statement prepareStatement(sqlite3* database, const std::string& sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        error = sqliteFailure(database, "cannot query the notification store");
        return nullptr;
    }
    return Statement(raw);
}

bool executeStatements(sqlite3* database, const std::string& sql, const std::string& step, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const char* file = sqlite3_db_filename(database, "main");
        error = step + " " + (file != nullptr ? file : "") + ": " + (message != nullptr ? message : "unknown error");
        sqlite3_free(message);
        return false;
    }
    return true;
}

}  // namespace wrenly

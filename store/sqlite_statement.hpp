#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace wrenly {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

/// SQLite's message for the last failure; for a failed write, with the system's reason and, when
/// a file-size limit is in force, that limit: "disk I/O error" alone does not say what to check.
std::string sqliteErrorText(sqlite3* database);

/// "STEP /path/centre.db: SQLite's message", e.g. "cannot read the notification store
/// /x/centre.db: database disk image is malformed".
std::string sqliteFailure(sqlite3* database, const std::string& step);

/// A prepared statement, or none with `error` filled.
Statement prepareStatement(sqlite3* database, const std::string& sql, std::string& error);

/// Runs statements that return no rows; `step` names what they do in an error.
bool executeStatements(sqlite3* database, const std::string& sql, const std::string& step, std::string& error);

}  // namespace wrenly

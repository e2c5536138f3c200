#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace wrenly {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

/// "STEP /path/centre.db: SQLite's message", e.g. "cannot read the notification store
/// /x/centre.db: database disk image is malformed".
std::string sqliteFailure(sqlite3* database, const std::string& step);

/// A prepared statement, or none with `error` filled.
Statement prepareStatement(sqlite3* database, const std::string& sql, std::string& error);

/// Runs statements that return no rows; `step` names what they do in an error.
bool executeStatements(sqlite3* database, const std::string& sql, const std::string& step, std::string& error);

}  // namespace wrenly

#pragma once

// SQLite databases as another program, or the user with sqlite3, would touch them.

#include <filesystem>
#include <optional>
#include <string>

namespace wrenly::test {

/// Whether the connection checkpoints its WAL into the database when it closes, as SQLite does
/// by default, or leaves it beside the database, as a process that was killed would.
enum class CheckpointOnClose { yes, no };

/// Runs SQL on the database file with SQLite itself; fails the test when it fails.
void executeSql(const std::filesystem::path& path, const std::string& sql,
                CheckpointOnClose checkpoint = CheckpointOnClose::yes);

/// The first column of the query's first row as text; none when it has no row or is NULL.
std::optional<std::string> querySql(const std::filesystem::path& path, const std::string& sql);

}  // namespace wrenly::test

#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// Makes the store's files safe for SQLite to open. Symbolic links on the way to the store's
/// directory are fine (image-based systems link /home to /var/home); the store itself, created
/// with mode 0600 when missing, and its "-wal" and "-shm" files, when present, must be regular
/// files of the current user and never links, which could lead the store's writes into
/// another file. Gives the store's path with every link of its directory resolved, for SQLite
/// to open.
std::optional<std::string> prepareStoreFiles(const std::string& path, std::string& error);

/// Makes the store and its companions private (mode 0600) where others can read them, with one
/// log entry: its rows hold commands. Only once the file is known to be a store of this tool,
/// since another program's file is never touched. `path` is the one prepareStoreFiles gave.
bool makeStoreFilesPrivate(const std::string& path, std::string& error);

}  // namespace wrenly

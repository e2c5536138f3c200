#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace wrenly {

/// The schema version that this build writes: user_version of the store. Version 1 is the
/// store of 0.1.0; each later version is reached from the one before by one migration.
inline constexpr int kStoreVersion = 7;

/// The store's mark in SQLite's header field application_id ("WRNL"), set from version 2 on,
/// so that no other program's database is ever taken for a store.
inline constexpr std::int32_t kStoreApplicationId = 0x57524E4C;

/// The columns of the notifications table of version 1, as `pragma_table_info` lists them:
/// how an unmarked store of 0.1.0 is recognised.
inline constexpr const char* kVersion1Columns =
    "id,sender,group_id,title,subtitle,message,sound,user_info,delivered_at,server_id";

/// Creates the schema of version 1 in an empty database, inside the caller's transaction;
/// migrateStore then brings it to kStoreVersion, so that a new store and a migrated one are alike.
bool createVersion1Schema(sqlite3* database, std::string& error);

/// Takes the store from `version` to kStoreVersion, one migration after the other, inside the
/// caller's write transaction: a failure leaves the store at `version`.
bool migrateStore(sqlite3* database, int version, std::string& error);

}  // namespace wrenly

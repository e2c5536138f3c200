#pragma once

namespace wrenly {

/// Sets SQLite up, before its first use, for a process that uses it from one thread alone (the
/// static tool): without its mutexes and without its count of the memory that it holds, which
/// took a tenth of an embedded delivery's instructions. False when SQLite was in use already
/// (the settings are then left as they were).
bool useSqliteFromOneThread();

}  // namespace wrenly

/*
 * Changes process-wide SQLite settings, which must precede sqlite3_initialize.
 */
#include "store/sqlite_single_thread.hpp"

#include <sqlite3.h>

namespace wrenly {

bool useSqliteFromOneThread() {
    // A refused first call skips the second.
    return sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) == SQLITE_OK &&
           sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

}  // namespace wrenly

// A stored row as the store reads it back: whatever another program or a damaged disk wrote into
// the centre's table, a listing hands the row back with the bytes that its columns hold. And the
// user-info of older stores, which the migrations read: a user-info that is read writes back as
// strict JSON that reads as the same user-info.

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "store/stored_user_info.hpp"
#include "store/store_sqlite.hpp"

using wrenly::fuzz::require;

namespace {

// Two connections to one database file: rows are written through raw SQL, past the store's own
// code, and read back through the store.
struct Stores {
    std::unique_ptr<wrenly::SqliteNotificationStore> store;
    sqlite3* writer = nullptr;  // another program's connection to the same file
};

// Opened once per process and shared by all inputs, so an input must leave the table as empty as
// it found it.
Stores& stores() {
    static Stores opened = [] {
        Stores made;
        std::string directory = (std::filesystem::temp_directory_path() / "wrenly-fuzz-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the string itself, so the database path can only be
        // built after it.
        require(mkdtemp(directory.data()) != nullptr, "a temporary directory can be made");
        std::string path = directory + "/centre.db";
        std::string error;
        // The store has to open first: it creates the table in the new file that the writer's
        // insertion names.
        made.store = wrenly::SqliteNotificationStore::open(path, error);
        require(made.store != nullptr, "a new store opens");
        require(sqlite3_open(path.c_str(), &made.writer) == SQLITE_OK, "the store opens for another program");
        // Waits up to five seconds for a lock held by the other connection instead of failing at
        // once as busy.
        sqlite3_busy_timeout(made.writer, 5000);
        return made;
    }();
    return opened;
}

// A column's value as another program may have written it: bytes as text or as a blob, or NULL.
std::optional<std::string> bindColumn(FuzzedDataProvider& input, sqlite3_stmt* statement, int index, bool nullable) {
    std::string bytes = input.ConsumeRandomLengthString(256);
    // The range ends at 1 for a column that may not be NULL, so the default branch is reached only
    // for nullable ones.
    switch (input.ConsumeIntegralInRange(0, nullable ? 2 : 1)) {
        case 0:
            // The explicit length keeps bytes after an embedded NUL, and SQLITE_TRANSIENT makes
            // SQLite copy them, because the local string is gone before the statement runs.
            sqlite3_bind_text(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            return bytes;
        case 1:
            sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            return bytes;
        default:
            sqlite3_bind_null(statement, index);
            return std::nullopt;
    }
}

// Checks two readings of the encoded form: the project's own decoder must restore the whole map,
// and an independent JSON parser must see the same entries.
void checkUserInfoWritesBack(const wrenly::UserInfo& userInfo) {
    std::string written = wrenly::encodeUserInfo(userInfo);
    require(wrenly::decodeUserInfo(written) == userInfo, "a user-info reads back as it was written");
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // fails the next check. Comparing sizes also catches a key that was lost or added.
    nlohmann::json parsed = nlohmann::json::parse(written, nullptr, false);
    require(parsed.is_object() && parsed.size() == userInfo.size(), "a user-info is written as a JSON object");
    for (const auto& [key, value] : userInfo) {
        // A text that is not UTF-8 goes as its bytes, which JSON has no string for.
        if (!parsed.contains(key) || !parsed[key].is_string()) continue;
        require(parsed[key].get<std::string>() == value, "a JSON string holds the value's text");
    }
}

}  // namespace

// The user-info check needs no database and runs first. Then one row of arbitrary bytes goes in
// through the writer and must come back the same from a listing and from a lookup by id, before it
// is removed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::string userInfoText = input.ConsumeRandomLengthString(1024);
    std::optional<wrenly::UserInfo> userInfo = wrenly::decodeUserInfo(userInfoText);
    if (userInfo) checkUserInfoWritesBack(*userInfo);

    Stores& opened = stores();
    sqlite3_stmt* raw = nullptr;
    require(sqlite3_prepare_v2(opened.writer,
                               "INSERT INTO notifications (sender, group_id, desktop_entry_id, command, open_url, "
                               "title, subtitle, message, sound, delivered_at, server_id, server_instance) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                               -1, &raw, nullptr) == SQLITE_OK,
            "the insertion prepares");
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
    std::optional<std::string> sender = bindColumn(input, raw, 1, false);
    wrenly::UserInfo stored;
    int parameter = 2;
    // The keys stand in the order of columns ?2 to ?5. The parameter advances even on NULL, which
    // leaves its key out of the expected map: with ?3 NULL, the command still goes to ?4. An empty
    // value is not NULL and keeps its key.
    for (const char* key : {wrenly::kGroupKey, wrenly::kDesktopEntryKey, wrenly::kCommandKey, wrenly::kOpenKey}) {
        if (std::optional<std::string> value = bindColumn(input, raw, parameter++, true)) stored[key] = *value;
    }
    std::optional<std::string> title = bindColumn(input, raw, 6, true);
    std::optional<std::string> subtitle = bindColumn(input, raw, 7, true);
    std::optional<std::string> message = bindColumn(input, raw, 8, true);
    std::optional<std::string> sound = bindColumn(input, raw, 9, true);
    auto deliveredAt = input.ConsumeIntegral<std::int64_t>();
    sqlite3_bind_int64(raw, 10, deliveredAt);
    bool shown = input.ConsumeBool();
    auto serverIdentifier = input.ConsumeIntegral<std::uint32_t>();
    // Left unbound, the parameter is NULL, which stands for a row without a server copy. Binding
    // 64 bits keeps a large id positive: 4294967295 would not fit in a signed 32-bit integer.
    if (shown) sqlite3_bind_int64(raw, 11, serverIdentifier);
    std::optional<std::string> instance = bindColumn(input, raw, 12, true);
    // Outside a transaction, the finished step commits the row, so the store's connection can see
    // and delete it although the statement is finalized only on return.
    require(sqlite3_step(raw) == SQLITE_DONE, "the row is inserted");
    std::int64_t identifier = sqlite3_last_insert_rowid(opened.writer);

    int visits = 0;
    std::optional<wrenly::Notification> read;
    std::string error;
    bool listed = opened.store->forEachNotification(
        {},
        [&](wrenly::Notification&& notification) {
            ++visits;
            read = notification;
            require(notification.identifier == identifier, "the row comes back with its id");
            require(notification.sender == sender, "the sender's bytes come back");
            require(notification.title == title && notification.subtitle == subtitle &&
                        notification.message == message && notification.soundName == sound,
                    "the texts' bytes come back");
            require(notification.userInfo == stored, "the user-info's bytes come back, a key for each value");
            require(notification.deliveredAt == deliveredAt, "the delivery date comes back");
            require(notification.serverCopy.has_value() == shown, "the server's copy comes back");
            // The instance is compared only beside a server id, as there is no copy to hold it
            // otherwise. A NULL instance is expected back as an empty string.
            if (shown) {
                require(notification.serverCopy->identifier == serverIdentifier &&
                            notification.serverCopy->instance == instance.value_or(""),
                        "the server's id and instance come back");
            }
        },
        error);
    require(listed, "a listing never fails on a row's content");
    // Exactly one visit holds because earlier inputs removed their rows. It also proves that the
    // checks inside the callback ran.
    require(visits == 1, "every row is listed");

    // Checks in turn that the lookup succeeded, that it found a row, and that the row equals the
    // listed one.
    wrenly::StoreResult<std::optional<wrenly::Notification>> found = opened.store->findNotification(identifier);
    require(found && *found && *found == read, "the row is found as it is listed");

    // Also resets the table: a row left behind would make the next input's listing visit two.
    require(opened.store->takeNotification(identifier) == wrenly::RowOutcome::done, "any row can be removed");
    return 0;
}

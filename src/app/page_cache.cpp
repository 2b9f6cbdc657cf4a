/*
 * Keeps page responses in the `page_cache` table, one row per owner and path, and answers them
 * until they reach the maximum age. The functions taking an `AppState` fail while it is null, find
 * the owner, and pass the database path and the current time to the row functions, which open a
 * connection per call. Without an owner a read is a miss, and a write or removal succeeds without
 * doing anything. A counter shared by the whole process decides which writes also prune.
 */
#include "app/page_cache.h"

#include "base/database.h"
#include "base/time_text.h"

namespace corvane {

namespace {

constexpr const char* kPageCacheStarting = "正在启动，请稍候";

// Every successful write of this process, all owners together.
std::atomic<std::uint64_t> process_writes{0};

// Expired rows go first, so they take no places in the row limit applied next. That limit covers
// all owners together: a busy owner can push out the rows of another.
Result<> prune_page_cache(Db& db, std::int64_t now_millis) {
    auto expired = db.prepare("DELETE FROM page_cache WHERE at < ?1");
    if (!expired) return fail(std::move(expired.error()));
    if (auto bound = expired->bind_all(now_millis - kPageCacheMaxAgeMillis); !bound) return bound;
    if (auto ran = expired->run(); !ran) return ran;

    auto surplus = db.prepare(
        "DELETE FROM page_cache WHERE rowid NOT IN "
        "(SELECT rowid FROM page_cache ORDER BY used_at DESC LIMIT ?1)");
    if (!surplus) return fail(std::move(surplus.error()));
    if (auto bound = surplus->bind_all(kPageCacheRowLimit); !bound) return bound;
    return surplus->run();
}

// Deleting a row that is not there succeeds, so removing a path twice is no error.
Result<> delete_row(Db& db, std::string_view owner, std::string_view path) {
    auto stmt = db.prepare("DELETE FROM page_cache WHERE owner = ?1 AND path = ?2");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(owner, path); !bound) return bound;
    return stmt->run();
}

}  // namespace

Result<std::optional<Entry>> read_page_cache_row(const std::filesystem::path& db_path,
                                                          std::string_view owner,
                                                          std::string_view path,
                                                          std::int64_t now_millis) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    auto select = db->prepare(
        "SELECT path, grp, status, content_type, body, at FROM page_cache "
        "WHERE owner = ?1 AND path = ?2");
    if (!select) return fail(std::move(select.error()));
    if (auto bound = select->bind_all(owner, path); !bound) return fail(std::move(bound.error()));
    auto step = select->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == Stmt::Step::done) return std::optional<Entry>();

    // The values are copied out before the reset, which ends the read so that the delete or update
    // below does not run beside an open one.
    Entry entry;
    entry.path = select->column_text(0);
    entry.group = select->column_text(1);
    entry.status = static_cast<std::uint16_t>(select->column_int64(2));
    entry.content_type = select->column_text(3);
    entry.body = select->column_text(4);
    entry.at = select->column_int64(5);
    select->reset();

    // Age counts from `at`, not from the last use, so frequent reads do not keep an old page
    // alive. A row exactly at the limit is already expired here, and an `at` in the future gives a
    // negative age and is still answered.
    if (now_millis - entry.at >= kPageCacheMaxAgeMillis) {
        if (auto deleted = delete_row(*db, owner, path); !deleted)
            return fail(std::move(deleted.error()));
        return std::optional<Entry>();
    }
    // A read counts as a use, so the row limit evicts the least recently used rows first.
    auto touch = db->prepare("UPDATE page_cache SET used_at = ?3 WHERE owner = ?1 AND path = ?2");
    if (!touch) return fail(std::move(touch.error()));
    if (auto bound = touch->bind_all(owner, path, now_millis); !bound)
        return fail(std::move(bound.error()));
    if (auto ran = touch->run(); !ran) return fail(std::move(ran.error()));
    return std::optional<Entry>(std::move(entry));
}

Result<> write_page_cache_row(const std::filesystem::path& db_path, std::string_view owner,
                              const Entry& entry, std::int64_t now_millis,
                              std::atomic<std::uint64_t>& writes) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    // A second write for the same owner and path replaces the whole content along with `at`, so
    // the page's age starts again from the new entry.
    auto upsert = db->prepare(
        "INSERT INTO page_cache (owner, path, grp, status, content_type, body, at, used_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT (owner, path) DO UPDATE SET grp = excluded.grp, status = excluded.status, "
        "content_type = excluded.content_type, body = excluded.body, at = excluded.at, "
        "used_at = excluded.used_at");
    if (!upsert) return fail(std::move(upsert.error()));
    if (auto bound = upsert->bind_all(owner, entry.path, entry.group, entry.status,
                                      entry.content_type, entry.body, entry.at, now_millis);
        !bound)
        return bound;
    if (auto ran = upsert->run(); !ran) return ran;

    // `fetch_add` answers the count before this write. With N for `kPageCachePruneEvery`, the 1st,
    // (N+1)th and (2N+1)th successful writes prune, so a process that writes at all prunes at
    // least once. If pruning fails, its error is returned although the row is stored.
    if (writes.fetch_add(1) % kPageCachePruneEvery != 0) return {};
    return prune_page_cache(*db, now_millis);
}

Result<> remove_page_cache_row(const std::filesystem::path& db_path, std::string_view owner,
                               std::string_view path) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    return delete_row(*db, owner, path);
}

Result<std::optional<Entry>> page_cache_get(const AppState* state, std::string_view path) {
    if (state == nullptr) return fail(kPageCacheStarting);
    auto owner = page_cache_owner_key(*state);
    if (!owner) return std::optional<Entry>();
    return read_page_cache_row(*state->db_path, *owner, path, unix_millis_now());
}

Result<> page_cache_put(const AppState* state, const Entry& entry) {
    if (state == nullptr) return fail(kPageCacheStarting);
    auto owner = page_cache_owner_key(*state);
    if (!owner) return {};
    return write_page_cache_row(*state->db_path, *owner, entry, unix_millis_now(), process_writes);
}

Result<> page_cache_remove(const AppState* state, std::string_view path) {
    if (state == nullptr) return fail(kPageCacheStarting);
    auto owner = page_cache_owner_key(*state);
    if (!owner) return {};
    return remove_page_cache_row(*state->db_path, *owner, path);
}

// Having no owner is a valid answer here, an empty optional, and differs from the error given
// while the state is null.
Result<std::optional<std::string>> page_cache_owner_command(const AppState* state) {
    if (state == nullptr) return fail(kPageCacheStarting);
    return page_cache_owner_key(*state);
}

}  // namespace corvane

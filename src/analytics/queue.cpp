/*
 * Keeps usage events in an SQLite table until they are uploaded, expire or are trimmed away.
 * Opening creates the table and then adds the owner column where it is missing; the other calls
 * need a database opened that way. An empty owner means the row was written signed out, and the
 * two batch queries use owner and event name to choose what may be read. Rows are taken oldest
 * first by seq. Only the migration opens a transaction, so callers can combine the other writes in
 * one of their own.
 */
#include "analytics/queue.h"

namespace corvane {

namespace {

// Runs at each opening, hence the IF NOT EXISTS. The owner column is absent here even for a new
// file, because the migration adds it. AUTOINCREMENT keeps the seq of a deleted row from being
// given out again.
constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE IF NOT EXISTS analytics_queue ("
    "seq INTEGER PRIMARY KEY AUTOINCREMENT, "
    "event_id TEXT NOT NULL UNIQUE, "
    "event_name TEXT NOT NULL, "
    "body TEXT NOT NULL, "
    "created_at INTEGER NOT NULL);"
    // The queue keeps its newest rows; finding where they start walks this index of the seq
    // alone, a few pages, instead of the table's leaves with every body in them, which outgrow
    // the page cache once the queue is full and made each event read them all from the file.
    "CREATE INDEX IF NOT EXISTS analytics_queue_seq ON analytics_queue (seq)";
// Asked first because SQLite's ADD COLUMN has no IF NOT EXISTS and fails on a column that is
// there.
constexpr const char* kOwnerColumnTest =
    "SELECT 1 FROM pragma_table_info('analytics_queue') WHERE name = 'owner'";
// SQLite demands a default for a NOT NULL column added this way; rows already stored get the empty
// owner.
constexpr const char* kOwnerColumnAdd =
    "ALTER TABLE analytics_queue ADD COLUMN owner TEXT NOT NULL DEFAULT ''";
// OR IGNORE with the unique event_id makes a second insert of the same event succeed without
// adding a row.
constexpr const char* kInsert =
    "INSERT OR IGNORE INTO analytics_queue (event_id, event_name, body, created_at, owner) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
// With seq 1 to 5 and 3 to keep, the inner query skips 5, 4 and 3 and yields 2, so 1 and 2 go.
// With 3 rows or fewer it yields NULL, the comparison is not true and nothing is deleted.
constexpr const char* kTrim =
    "DELETE FROM analytics_queue WHERE seq <= "
    "(SELECT seq FROM analytics_queue ORDER BY seq DESC LIMIT 1 OFFSET ?1)";
constexpr const char* kCount = "SELECT COUNT(*) FROM analytics_queue";
constexpr const char* kExpire = "DELETE FROM analytics_queue WHERE created_at < ?1";
// Rows without an owner stay. An empty ?1 removes the rows of all accounts.
constexpr const char* kOtherAccounts =
    "DELETE FROM analytics_queue WHERE owner <> '' AND owner <> ?1";
constexpr const char* kBatchSignedIn =
    "SELECT seq, body FROM analytics_queue WHERE owner = '' OR owner = ?1 ORDER BY seq LIMIT ?2";
constexpr const char* kRemoveRow = "DELETE FROM analytics_queue WHERE seq = ?1";
constexpr const char* kClear = "DELETE FROM analytics_queue";

const std::string& keep_anonymous_sql() {
    static const std::string sql =
        "DELETE FROM analytics_queue WHERE event_name NOT IN (" + anonymous_event_list() + ")";
    return sql;
}

// Both conditions are needed: an account's own session start has an anonymous name but must not go
// out signed out.
const std::string& batch_signed_out_sql() {
    static const std::string sql =
        "SELECT seq, body FROM analytics_queue WHERE owner = '' AND event_name IN (" +
        anonymous_event_list() + ") ORDER BY seq LIMIT ?1";
    return sql;
}

// The arguments bind in order to ?1, ?2 and so on, so their order must follow the SQL text.
template <class... Args>
Result<> run(Db& db, std::string_view sql, const Args&... args) {
    auto stmt = db.prepare_cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = (*stmt)->bind_all(args...); !bound) return bound;
    return (*stmt)->run();
}

// For queries that yield seq and body in that order. A failed step gives the error and discards
// the rows read so far.
template <class... Args>
Result<std::vector<QueueRow>> select_rows(Db& db, std::string_view sql, const Args&... args) {
    auto stmt = db.prepare_cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = (*stmt)->bind_all(args...); !bound) return fail(std::move(bound.error()));
    std::vector<QueueRow> rows;
    for (;;) {
        auto step = (*stmt)->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) break;
        rows.push_back(read_queue_row(**stmt));
    }
    (*stmt)->reset();
    return rows;
}

Result<> migrate_owner_column(Db& db) {
    auto stmt = db.prepare(kOwnerColumnTest);
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == Stmt::Step::row) return {};
    // The column and the clean-up are one transaction. If the column were committed alone and the
    // clean-up failed, the next opening would find the column and skip the clean-up for good.
    auto transaction = begin_immediate(db);
    if (!transaction) return fail(std::move(transaction.error()));
    if (auto added = db.exec(kOwnerColumnAdd); !added) return added;
    // The old rows now have an empty owner, which the signed-in batch would send for whichever
    // account is active, so only the anonymous events among them are kept.
    if (auto kept = db.exec(keep_anonymous_sql()); !kept) return kept;
    return transaction->commit();
}

}  // namespace

// The names go between the quotes unescaped, so a quote inside one would break the SQL. Names a
// and b give 'a','b'.
std::string quote_event_names(std::initializer_list<QuotableName> names) {
    std::string list;
    for (const QuotableName& name : names) {
        if (!list.empty()) list += ',';
        list += '\'';
        list += name.text;
        list += '\'';
    }
    return list;
}

const std::string& anonymous_event_list() {
    static const std::string list = quote_event_names({"app_first_launch", "app_session_started"});
    return list;
}

// Must name the same events as anonymous_event_list, or this test and the SQL filters would
// disagree.
bool is_anonymous_event(std::string_view name) {
    return name == kAppFirstLaunch || name == kAppSessionStarted;
}

Result<Db> open_analytics_queue(const std::filesystem::path& file) {
    auto db = open_database(file);
    if (!db) return db;
    // The table has to exist before the migration: for a missing one the column test finds no row
    // and the ALTER TABLE fails.
    if (auto schema = db->exec(kSchema); !schema) return fail(std::move(schema.error()));
    if (auto migrated = migrate_owner_column(*db); !migrated)
        return fail(std::move(migrated.error()));
    return db;
}

Result<> insert_queue_row(Db& db, std::string_view event_id, std::string_view event_name,
                          std::string_view body, std::int64_t created_at, std::string_view owner) {
    return run(db, kInsert, event_id, event_name, body, created_at, owner);
}

Result<> trim_queue(Db& db, std::int64_t keep) { return run(db, kTrim, keep); }

Result<std::int64_t> count_queue(Db& db) {
    auto stmt = db.prepare_cached(kCount);
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = (*stmt)->step();
    if (!step) return fail(std::move(step.error()));
    // Read before the reset, which gives up the row. A cached statement left on its row would keep
    // its read transaction open.
    const std::int64_t count = *step == Stmt::Step::row ? (*stmt)->column_int64(0) : 0;
    (*stmt)->reset();
    return count;
}

Result<> expire_queue(Db& db, std::int64_t before) { return run(db, kExpire, before); }

Result<> delete_other_accounts(Db& db, std::string_view owner) {
    return run(db, kOtherAccounts, owner);
}

Result<> clear_queue(Db& db) { return run(db, kClear); }

Result<> remove_queue_row(Db& db, std::int64_t seq) { return run(db, kRemoveRow, seq); }

// The positions 0 and 1 are tied to "SELECT seq, body" in both batch queries; change them
// together.
QueueRow read_queue_row(const Stmt& stmt) {
    return QueueRow{stmt.column_int64(0), stmt.column_text(1)};
}

Result<std::vector<QueueRow>> batch_signed_in(Db& db, std::string_view owner,
                                              std::int64_t limit) {
    return select_rows(db, kBatchSignedIn, owner, limit);
}

Result<std::vector<QueueRow>> batch_signed_out(Db& db, std::int64_t limit) {
    return select_rows(db, batch_signed_out_sql(), limit);
}

}  // namespace corvane

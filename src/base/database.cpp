/*
 * Wraps SQLite's C calls in move-only owners and turns failing result codes into `Error` values.
 * `open_database` gives a `Db` with its lock wait and foreign keys set; statements prepared from
 * it are bound, stepped and then read column by column. A `Transaction` points at the `Db` that
 * began it and sends COMMIT or ROLLBACK through `Db::exec`. Error texts are read from the
 * connection, so they must be taken before its next call replaces them.
 */
#include "base/database.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace corvane {

namespace {

// `make_error` takes a std::string, so the text is copied out of SQLite's own buffer here.
Error sqlite_error(sqlite3* db) { return make_error(sqlite3_errmsg(db)); }

}  // namespace

// ---- Stmt ----

Stmt::Stmt(Stmt&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

// The connection is found through the statement, so a `Stmt` needs no pointer to its `Db` and is
// unaffected when that `Db` is moved.
Error Stmt::last_error() const { return sqlite_error(sqlite3_db_handle(stmt_)); }

Result<> Stmt::bind(int index, std::string_view text) {
    // A null data pointer would bind NULL; an empty text must stay an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        return fail(last_error());
    return {};
}

Result<> Stmt::bind(int index, Blob blob) {
    // As with text, a null pointer would bind NULL; "" with length 0 binds an empty BLOB.
    if (sqlite3_bind_blob64(stmt_, index, blob.bytes.data() != nullptr ? blob.bytes.data() : "",
                            blob.bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        return fail(last_error());
    return {};
}

Result<> Stmt::bind(int index, std::nullopt_t) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(last_error());
    return {};
}

Result<> Stmt::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return fail(last_error());
    return {};
}

Result<> Stmt::bind_int64(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(last_error());
    return {};
}

Result<Stmt::Step> Stmt::step() {
    switch (sqlite3_step(stmt_)) {
        case SQLITE_ROW:
            return Step::row;
        case SQLITE_DONE:
            return Step::done;
        // Anything but a row or the end is a failure, SQLITE_BUSY after the lock wait included.
        default:
            return fail(last_error());
    }
}

Result<> Stmt::run() {
    for (;;) {
        auto s = step();
        if (!s) return fail(std::move(s.error()));
        if (*s == Step::done) return {};
    }
}

void Stmt::reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values. Without this call, a parameter not bound again would
    // silently reuse the value of the run before.
    sqlite3_clear_bindings(stmt_);
}

std::string Stmt::column_text(int column) const { return std::string(column_bytes(column)); }

std::optional<std::string> Stmt::column_optional_text(int column) const {
    // Asked first, because `column_text` gives an empty text for NULL and for an empty value
    // alike.
    if (column_is_null(column)) return std::nullopt;
    return column_text(column);
}

std::string_view Stmt::column_bytes(int column) const {
    // Ask for the pointer first, then the size: the size then describes that very form.
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr || size <= 0) return {};
    return {static_cast<const char*>(data), std::size_t(size)};
}

std::int64_t Stmt::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::int64_t> Stmt::column_optional_int64(int column) const {
    if (column_is_null(column)) return std::nullopt;
    return column_int64(column);
}

double Stmt::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

bool Stmt::column_is_null(int column) const {
    // Call this before reading the column in another form: SQLite leaves the type undefined after
    // a conversion.
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// ---- Db ----

Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      busy_wait_ms_(other.busy_wait_ms_),
      cached_(std::move(other.cached_)) {}

Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        // Finalising the kept statements first lets the old connection close without waiting for
        // them.
        cached_.clear();
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        busy_wait_ms_ = other.busy_wait_ms_;
        cached_ = std::move(other.cached_);
    }
    return *this;
}

namespace {

constexpr std::array<int, 5> kFirstBusyTries{1, 1, 2, 3, 5};
constexpr int kBusyTrySpacingMs = 5;

// SQLite's busy handler: `count` is the number of tries before this one; the time-out in
// milliseconds rides in the handler's argument, so a moved connection needs nothing updated.
int wait_for_lock(void* timeout, int count) {
    const auto limit = static_cast<int>(reinterpret_cast<std::intptr_t>(timeout));
    // The time waited is worked out from `count`, not measured: a count of 7 gives 1+1+2+3+5 plus
    // 2 * 5, so 22 ms.
    int waited = 0;
    const int first = std::min<int>(count, static_cast<int>(kFirstBusyTries.size()));
    for (int i = 0; i < first; ++i) waited += kFirstBusyTries[static_cast<std::size_t>(i)];
    waited += (count - first) * kBusyTrySpacingMs;
    // Zero tells SQLite to give up and report SQLITE_BUSY; a non-zero result makes it try the lock
    // again.
    if (waited >= limit) return 0;
    const int next = count < static_cast<int>(kFirstBusyTries.size())
                         ? kFirstBusyTries[static_cast<std::size_t>(count)]
                         : kBusyTrySpacingMs;
    // The last pause is cut to what is left: with a limit of 10 and a count of 4, 7 ms have
    // passed, so it sleeps 3 ms, not 5.
    sqlite3_sleep(std::min(next, limit - waited));
    return 1;
}

}  // namespace

void Db::set_busy_wait(int timeout_ms) {
    busy_wait_ms_ = std::max(timeout_ms, 0);
    if (busy_wait_ms_ == 0) {
        sqlite3_busy_handler(db_, nullptr, nullptr);
        return;
    }
    sqlite3_busy_handler(db_, wait_for_lock,
                         reinterpret_cast<void*>(static_cast<std::intptr_t>(busy_wait_ms_)));
}

// close_v2 defers the close until statements still alive are finalised, so dropping a Db before
// a Stmt made from it neither leaks the connection nor leaves the Stmt dangling.
Db::~Db() {
    // Members are destroyed after this body, so the kept statements would otherwise still be alive
    // at the close.
    cached_.clear();
    sqlite3_close_v2(db_);
}

Result<Stmt*> Db::prepare_cached(std::string_view sql) {
    auto found = cached_.find(sql);
    if (found == cached_.end()) {
        auto stmt = prepare(sql);
        if (!stmt) return fail(std::move(stmt.error()));
        // Inserting into a std::map does not move its other entries, so pointers handed out
        // earlier stay valid.
        found = cached_.emplace(std::string(sql), std::move(*stmt)).first;
    }
    found->second.reset();
    return &found->second;
}

Result<Stmt> Db::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(sqlite_error(db_));
    }
    // Blank text or a lone comment prepares without error but yields no statement.
    if (stmt == nullptr) return fail("SQL 里没有语句");
    return Stmt(stmt);
}

Result<> Db::exec(std::string_view sql) {
    const char* next = sql.data();
    const char* const end = sql.data() + sql.size();
    while (next != nullptr && next < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        // A statement is prepared only once those before it have run, so it can use a table they
        // created. `tail` is where the next one starts.
        if (sqlite3_prepare_v2(db_, next, int(end - next), &raw, &tail) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return fail(sqlite_error(db_));
        }
        next = tail;
        if (raw == nullptr) continue;  // only blanks or comments were left
        Stmt stmt(raw);
        if (auto done = stmt.run(); !done) return done;
    }
    return {};
}

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
    // SQLite may already have rolled back by itself (some I/O and memory errors do that); a
    // ROLLBACK outside a transaction would only fail, so ask first.
    if (db_ != nullptr && sqlite3_get_autocommit(db_->handle()) == 0) {
        (void)db_->exec("ROLLBACK");
    }
}

Result<> Transaction::commit() {
    auto committed = db_->exec("COMMIT");
    // With the pointer cleared, the destructor has nothing to roll back.
    if (committed) db_ = nullptr;
    return committed;
}

Result<Transaction> begin_deferred(Db& db) {
    // The guard is made only after BEGIN succeeded. A BEGIN inside an open transaction fails, and
    // a guard made anyway would roll back that outer transaction.
    if (auto begun = db.exec("BEGIN DEFERRED"); !begun) return fail(std::move(begun.error()));
    return Transaction(db);
}

Result<Transaction> begin_immediate(Db& db) {
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return fail(std::move(begun.error()));
    return Transaction(db);
}

// ---- open ----

Result<Db> open_database(const std::filesystem::path& path) {
    const std::string name = path.string();
    // `c_str()` is read up to the first NUL, so SQLite would open a different, shorter path.
    if (name.find('\0') != std::string::npos) {
        return fail(fmt::format("打开本地数据库失败：{}", name), make_error("路径里有 NUL 字符"));
    }
    sqlite3* raw = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and the message must be
        // read before it is closed. Without one, only the code can be put into words.
        Error cause = raw != nullptr ? sqlite_error(raw) : make_error(sqlite3_errstr(rc));
        sqlite3_close_v2(raw);
        return fail(fmt::format("打开本地数据库失败：{}", name), std::move(cause));
    }
    Db db(raw);
    db.set_busy_wait(kDatabaseBusyTimeoutMs);
    // SQLite keeps this setting per connection, not in the file, so every open must repeat it.
    if (auto on = db.exec("PRAGMA foreign_keys = ON"); !on) return fail(std::move(on.error()));
    return db;
}

}  // namespace corvane

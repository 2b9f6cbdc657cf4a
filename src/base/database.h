// The local SQLite database: a thin owning wrapper over one connection and its statements.
//
// There is no pool and no long-lived connection: every operation calls `open_database`, works
// on its own `Db` and drops it when it ends. A `Db` and the `Stmt`s made from it belong to one
// thread at a time (connections are opened without SQLite's internal mutex); different threads
// open their own connections to the same file, and writers wait for each other through the busy
// time-out.
//
// Failures are `Error` values whose message is SQLite's own text (sqlite3_errmsg), e.g.
// "UNIQUE constraint failed: profile.id" or "database is locked"; callers wrap it with their own
// message when they add context. The exact SQLite code of the last failure stays readable through
// sqlite3_extended_errcode(db.handle()) until the next call on the connection.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane {

// Marks bytes that bind as a BLOB rather than as TEXT.
struct Blob {
    std::string_view bytes;
};

// One prepared statement. Parameters are numbered from 1 (?1, ?2 …), as every SQL text of the
// system writes them. Move-only; finalised when dropped.
class Stmt {
public:
    enum class Step { row, done };

    Stmt(Stmt&& other) noexcept;
    Stmt& operator=(Stmt&& other) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    // Binding copies the value into the statement, so the argument need not outlive the call.
    Result<> bind(int index, std::string_view text);
    Result<> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<> bind(int index, Blob blob);
    Result<> bind(int index, std::nullopt_t);
    Result<> bind(int index, double value);
    template <std::integral T>
    Result<> bind(int index, T value) {
        return bind_int64(index, static_cast<std::int64_t>(value));
    }
    // NULL when empty.
    template <class T>
    Result<> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }
    Result<> bind_int64(int index, std::int64_t value);

    // Binds the arguments to ?1, ?2 … in order; stops at the first failure.
    template <class... Args>
    Result<> bind_all(const Args&... args) {
        Result<> result;
        int index = 0;
        ((result = result ? bind(++index, args) : result), ...);
        return result;
    }

    // One step: a row is ready for the column readers, or the statement has finished.
    Result<Step> step();
    // Steps until the statement has finished, discarding any rows (for INSERT, UPDATE …).
    Result<> run();
    // Makes the statement ready to run again and clears its bindings.
    void reset();

    // Column readers for the current row; columns are numbered from 0. NULL reads as the empty
    // text, as 0, or as none for the optional forms.
    std::string column_text(int column) const;
    std::optional<std::string> column_optional_text(int column) const;
    // The raw bytes of a BLOB or TEXT value, valid until the next step, reset or drop.
    std::string_view column_bytes(int column) const;
    std::int64_t column_int64(int column) const;
    std::optional<std::int64_t> column_optional_int64(int column) const;
    double column_double(int column) const;
    bool column_is_null(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Db;
    explicit Stmt(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Error last_error() const;

    sqlite3_stmt* stmt_ = nullptr;
};

// One open connection. Move-only; closed when dropped (after its last statement is finalised).
class Db {
public:
    Db(Db&& other) noexcept;
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // Prepares the first statement of `sql`.
    Result<Stmt> prepare(std::string_view sql);

    // The statement of `sql` prepared once per connection and kept until the connection closes,
    // for SQL run row after row (storing a batch of mail). Handed out reset, its bindings
    // cleared; the pointer stays valid while the connection lives. One user at a time.
    Result<Stmt*> prepare_cached(std::string_view sql);

    // Runs every statement of `sql` in turn (a batch, such as a migration script), discarding
    // rows; stops at the first failure, leaving the statements before it done.
    Result<> exec(std::string_view sql);

    // Runs a query of the form "SELECT EXISTS (…)" with the arguments bound to ?1 …; true when its
    // first column of its first row is non-zero.
    template <class... Args>
    Result<bool> query_exists(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto bound = stmt->bind_all(args...); !bound) return fail(std::move(bound.error()));
        return stmt->step().map(
            [&](Stmt::Step s) { return s == Stmt::Step::row && stmt->column_int64(0) != 0; });
    }

    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    std::int64_t changes() const;

    sqlite3* handle() const { return db_; }

    // Waits up to `timeout_ms` in all for a lock another connection holds before SQLITE_BUSY,
    // trying again after 1, 1, 2, 3 and 5 ms and then every 5 ms; 0 does not wait. SQLite's own
    // wait backs off to 100 ms between tries, so a writer went on waiting up to a tenth of a
    // second for a lock released long before, and work that makes way for other writers in
    // short transactions (the mailbox removal's) had to pause that long to let one in. Replaces
    // any wait set before, "PRAGMA busy_timeout" included, which should not be used beside it.
    void set_busy_wait(int timeout_ms);
    int busy_wait_ms() const { return busy_wait_ms_; }

private:
    friend Result<Db> open_database(const std::filesystem::path& path);
    explicit Db(sqlite3* db) : db_(db) {}

    sqlite3* db_ = nullptr;
    int busy_wait_ms_ = 0;
    std::map<std::string, Stmt, std::less<>> cached_;
};

// A transaction on one connection that is rolled back when dropped unless `commit` succeeded.
// The connection must outlive it.
class Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // A failed commit leaves the transaction to be rolled back by the drop.
    Result<> commit();

private:
    friend Result<Transaction> begin_deferred(Db& db);
    friend Result<Transaction> begin_immediate(Db& db);
    explicit Transaction(Db& db) : db_(&db) {}

    Db* db_;
};

// "BEGIN DEFERRED": locks are taken by the first read and the first write.
Result<Transaction> begin_deferred(Db& db);
// "BEGIN IMMEDIATE": takes the write lock at once (waiting up to the busy time-out), so a
// read-then-write transaction cannot fail half-way for want of it.
Result<Transaction> begin_immediate(Db& db);

// How long a connection opened by `open_database` waits for a lock before SQLITE_BUSY
// (`Db::set_busy_wait`).
inline constexpr int kDatabaseBusyTimeoutMs = 10'000;

// Opens the database file at `path` (a plain path or an SQLite "file:" URI) read-write, creating
// it when missing, with a 10-second busy wait and foreign-key enforcement on. The journal
// mode is not touched here (`run_migrations` sets it once). Any thread may call it.
// Errors: "打开本地数据库失败：{path}" with SQLite's message as the cause; a failure to set the
// pragma is SQLite's message alone.
Result<Db> open_database(const std::filesystem::path& path);

}  // namespace corvane

// Bringing the local database's schema up to date: the fixed, ordered list of migrations and the
// runner that applies the missing ones once, at start-up, before anything else uses the file.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/database.h"
#include "base/error.h"

namespace corvane {

// One entry of the list: a version, one SQL script run as a batch, and an optional step that runs
// in the same transaction after the script and the bookkeeping row.
struct Migration {
    int version;
    std::string_view sql;
    Result<> (*post_step)(Db& db, int version);
};

// The migrations in the order they are applied.
std::span<const Migration> migration_list();

// Applies each entry of `migrations` whose version `schema_migrations` does not hold yet, in the
// given order, each in its own deferred transaction, with foreign-key enforcement off for the
// whole pass (a rebuilt table is dropped while other tables still refer to it) and back on after
// it, also after a failure. Creates `schema_migrations` when missing. Stops at the first failure:
// that version is rolled back and unrecorded, later ones are not tried, earlier ones stay.
// Errors: "执行迁移 {version} 失败" with SQLite's message as the cause for a failing script;
// "迁移 {version} 后有 {count} 行外键对不上" when a rebuild leaves dangling references; SQLite's
// message alone for the bookkeeping row, a post-step, the commit or the pragma.
// `run_migrations` passes the whole list; tests pass a part of it to build older files.
Result<> apply_migrations(Db& db, std::span<const Migration> migrations);

// The start-up step: opens `path` (see `open_database`), switches the file to WAL (a refusal is
// logged as "[DB] journal_mode 没能切到 WAL：{mode}" and the file keeps the mode it reports),
// applies the missing migrations, writes the one `profile` row when there is none, closes the
// connection and answers `path`, the shared handle every later `open_database` call uses.
// Called once, before any other thread can reach the database.
Result<std::filesystem::path> run_migrations(const std::filesystem::path& path);

}  // namespace corvane

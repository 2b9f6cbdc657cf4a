// The page cache: the last accepted answer of the page's cached read requests, kept in the local
// table `page_cache` so a page opened again (or right after a start) can show data at once. Rows
// are partitioned by owner (signed-in address and current space), expire 24 hours after their
// request was sent, and are trimmed to the 2,000 most recently used rows on the first write of
// the process and every 50th after it. Everything here is only a cache: a lost row costs one
// slower page.
//
// The row operations open their own connection per call and block on the database; call them on
// the blocking pool. Any thread may call them at once; SQLite's busy time-out orders the writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/page_owner.h"
#include "core/app_state.h"
#include "base/error.h"
#include "app/page_cache_entry.h"

namespace corvane {

inline constexpr std::int64_t kPageCacheMaxAgeMillis = 86'400'000;
inline constexpr std::uint64_t kPageCachePruneEvery = 50;
inline constexpr std::int64_t kPageCacheRowLimit = 2000;

// The owner's row for `path`, or none when there is none or it is 24 hours old or older by its
// `at` (then it is deleted); a row with `at` in the future is fresh. A row answered has its
// `used_at` moved to `now_millis`; when that update fails the error is answered, not the row.
Result<std::optional<Entry>> read_page_cache_row(const std::filesystem::path& db_path,
                                                          std::string_view owner,
                                                          std::string_view path,
                                                          std::int64_t now_millis);

// Writes (or replaces) the owner's row for `entry.path` with `used_at` = `now_millis`, then counts
// the write in `writes`; when the count before it is a multiple of 50 (the first write, the 51st
// …) prunes the table: rows of every owner whose `at` is older than 24 hours go, then all but the
// 2,000 rows with the newest `used_at`. A failing prune is answered as the write's error; the row
// itself stays written.
Result<> write_page_cache_row(const std::filesystem::path& db_path, std::string_view owner,
                              const Entry& entry, std::int64_t now_millis,
                              std::atomic<std::uint64_t>& writes);

// Deletes the owner's row for `path`; a missing row is no error.
Result<> remove_page_cache_row(const std::filesystem::path& db_path, std::string_view owner,
                               std::string_view path);

// The page's four commands on the registered state (`state` null while start-up has not
// registered it: every command fails with "正在启动，请稍候"). Without a signed-in user, get
// answers none and put and remove do nothing, without touching the database. The three row
// commands block on the database; the command layer runs them on the blocking pool. Writes are
// counted by one process-wide counter, so the first put of each run prunes.
Result<std::optional<Entry>> page_cache_get(const AppState* state, std::string_view path);
Result<> page_cache_put(const AppState* state, const Entry& entry);
Result<> page_cache_remove(const AppState* state, std::string_view path);
Result<std::optional<std::string>> page_cache_owner_command(const AppState* state);

}  // namespace corvane

// The process-wide diary: one file per local day in the log folder, every line also on stderr.
// Callers hand over a finished message that starts with its bracketed area tag ("[SYNC] …：err").
// Every function here is safe from any thread and never fails its caller.
// Never pass a password, token, sealed secret or request body in a message; as a last guard both
// writers mask whatever a message shows as a secret (`mask_secrets`) before writing it anywhere.
#pragma once

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace corvane {

// Creates the folder (with parents), deletes day files 30 or more days old (by local date; files
// dated in the future and other names stay), installs the writer. Meant to run once at start-up;
// a later call keeps the writer already installed. When the folder cannot be created,
// "[LOG] 建日志目录失败：…" goes to standard error and logging stays there for the whole run.
void init_logging(const std::filesystem::path& folder);

// Standard-error copy, then (waiting for the writer's lock) one time-stamped line in today's file:
// local "HH:MM:SS.mmm", a blank, the message unchanged (embedded line feeds included), a line feed.
// The day file is opened at the first line of each local day (the previous day's handle is closed);
// when it cannot be opened the line reaches standard error only and the next line tries again.
// Each line is one unbuffered write, so it is in the file when the call returns.
//
// Nothing done while the lock is held can throw, so no holder ever leaves the lock behind in a
// broken state: there is no "failed holder" to detect, and the lock is simply always usable.
void log_line(std::string_view message);

// As `log_line`, but never waits: when the writer's lock is held by anyone at that moment the
// file line is skipped. For panic and crash paths, which must not block on a lock their own
// thread may hold. Allocates nothing except when it opens a new day's file or masks a secret.
void log_line_try(std::string_view message);

// The log folder, or empty before `init_logging` succeeded.
std::filesystem::path log_folder();

// `folder`/YYYY-MM-DD.log
std::filesystem::path log_file_name(const std::filesystem::path& folder, date::year_month_day day);

// The day files of a folder as (date, path), oldest first (ties by path).
std::vector<std::pair<date::year_month_day, std::filesystem::path>> list_log_files(
    const std::filesystem::path& folder);

// The end of today's day file (by the local date now, not by the writer's open handle): at most
// the last `budget` bytes, read as UTF-8 with invalid sequences replaced. When the read did not
// start at the file's beginning, everything up to and including the first line feed is dropped so
// the tail starts with a whole line (a text without line feed is kept whole). Empty without a
// writer or when the file cannot be opened or positioned.
std::string read_log_tail(std::uint64_t budget);

// Test-only controls of the process-wide writer. Production code never calls these. None of them
// may be called while other threads are logging.
namespace log_testing {

// Replaces the wall clock used for line time stamps, "today" of the day files, the start-up
// sweep and `read_log_tail`; nullptr restores the system clock. Local time still follows TZ.
void set_clock(std::chrono::system_clock::time_point (*now)());

// Drops the installed writer (closing its day file), so the next `init_logging` installs anew.
void reset_writer();

// Holds the writer's lock for as long as the returned lock lives (to show that `log_line_try`
// does not wait). Empty lock when no writer is installed.
std::unique_lock<std::mutex> hold_writer_lock();

}  // namespace log_testing

}  // namespace corvane

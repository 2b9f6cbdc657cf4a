// The process-wide diary: one file per local day in the log folder, every line also on stderr.
// Callers hand over a finished message that starts with its bracketed area tag ("[SYNC] …：err").
// Every function here is safe from any thread and never fails its caller.
// Never pass a password, token, sealed secret or request body in a message.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "error.h"

namespace corvane {


// Creates the folder (with parents), deletes day files 30 or more days old, installs the writer.
// When the folder cannot be created, logging stays on standard error for the whole run.
void init_logging(const std::filesystem::path& folder);

// Standard-error copy, then (waiting for the writer's lock) one time-stamped line in today's file.
void log_line(std::string_view message);

// As `log_line`, but skips the file when the lock is busy or was left by a failed holder; for
// panic and crash paths, which must never wait on a lock their own thread may hold.
void log_line_try(std::string_view message);

// The log folder, or empty before `init_logging` succeeded.
std::filesystem::path log_folder();

// `folder`/YYYY-MM-DD.log
std::filesystem::path log_file_name(const std::filesystem::path& folder, date::year_month_day day);

// The day files of a folder as (date, path), oldest first (ties by path).
std::vector<std::pair<date::year_month_day, std::filesystem::path>> list_log_files(
    const std::filesystem::path& folder);

// The last `budget` bytes of today's day file, starting at a line boundary; empty without writer.
std::string read_log_tail(std::uint64_t budget);

}  // namespace corvane

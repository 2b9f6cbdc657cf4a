// The log bundle: one zip with "about.txt" (build and machine), the day files under "logs/" and
// the crash records under "crashes/", built wholly in memory. `logs_export` (declared with the
// start-up services) saves it in the Downloads folder and shows it in the file manager; the log
// upload sends the same bundle. Blocking: run on the worker pool, never on the window thread.
#pragma once

#include <date/date.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time_text.h"

namespace corvane {

struct BundleEntry {
    std::string name;            // inside the zip, forward slashes
    std::filesystem::path path;  // read only when the zip is packed
};

struct LogBundle {
    std::string about;
    std::vector<BundleEntry> logs;     // one per day file, oldest day first
    std::vector<BundleEntry> crashes;  // one per crash record, in the folder's listing order
};

// "Corvane <version>（<identifier>）", "系统 linux <arch>", "打包时间 <local RFC 3339>", each
// ended by a line feed.
std::string log_bundle_about_text(SysTime now);

// Gathers the bundle from the log folder and its "crashes" folder; fails with "日志还没开始记录"
// while the log writer is not installed.
Result<LogBundle> log_bundle_about();

// "logs/YYYY-MM-DD.log" for each day file.
std::vector<BundleEntry> log_bundle_entry_names(
    const std::vector<std::pair<date::year_month_day, std::filesystem::path>>& files);

// "crashes/<name>" for a file whose name is valid UTF-8, at least 5 bytes and ends with ".json".
std::optional<BundleEntry> crash_bundle_entry(const std::filesystem::path& file);

// The zip: "about.txt", the log entries after the first `skip`, then the crash entries, each
// Deflate-compressed and dated at the moment packing began. A file that cannot be read is left
// out; an archive error fails the packing with libzip's text.
Result<std::string> build_log_zip(const LogBundle& bundle, std::size_t skip);

// "Corvane-日志-%Y%m%d-%H%M%S.zip" in local time.
std::string log_bundle_file_name(SysTime now);

}  // namespace corvane

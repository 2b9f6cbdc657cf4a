/*
 * Writes each message and its newline to standard error, with log_line_try taking the same path as
 * log_line, and builds the dated path of a day file.
 */
#include "logging.h"

#include <cstdio>

namespace corvane {

// Minimal stand-in: standard error only.
void init_logging(const std::filesystem::path&) {}
void log_line(std::string_view message) {
    // The length is passed because a string_view need not end in a null byte.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
}
void log_line_try(std::string_view message) { log_line(message); }
std::filesystem::path log_folder() { return {}; }
std::filesystem::path log_file_name(const std::filesystem::path& folder, date::year_month_day day) {
    char name[32];
    // Zero padding makes 5 March 2024 read 2024-03-05.log.
    std::snprintf(name, sizeof name, "%04d-%02u-%02u.log", int(day.year()), unsigned(day.month()),
                  unsigned(day.day()));
    return folder / name;
}
std::vector<std::pair<date::year_month_day, std::filesystem::path>> list_log_files(
    const std::filesystem::path&) {
    return {};
}
std::string read_log_tail(std::uint64_t) { return {}; }

}  // namespace corvane

// RFC 3339 time texts: the one place that formats and reads the times the system stores.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using SysTime = std::chrono::system_clock::time_point;

// UTC with exactly three fraction digits and "Z", e.g. 2025-01-02T03:04:05.678Z.
std::string format_rfc3339_millis(SysTime t);
std::string now_rfc3339_millis();

// UTC with whole seconds and "Z", e.g. 2025-01-02T03:04:05Z.
std::string format_rfc3339_seconds(SysTime t);

// Local time (by TZ) with its UTC offset, e.g. 2025-03-07T09:41:07.052+08:00; the fraction has 3,
// 6 or 9 digits, the fewest that show it exactly, and is left out when it is zero.
std::string format_rfc3339_local(SysTime t);

// Local time (by TZ) as "%Y%m%d-%H%M%S", e.g. 20250307-094107: names of files that sort in time.
std::string format_local_compact(SysTime t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t"/"z" in lower case and a blank in
// place of "T" are accepted too). Fractions beyond nanoseconds are truncated. Invalid calendar
// values (month 13, 30 February, hour 24) give nothing.
std::optional<SysTime> parse_rfc3339(std::string_view text);

// `parse_rfc3339` of a JSON text; none for any other value or an unreadable text.
std::optional<SysTime> json_timestamp(const nlohmann::json& value);

// Milliseconds since the Unix epoch.
std::int64_t unix_millis(SysTime t);
std::int64_t unix_millis_now();

}  // namespace corvane

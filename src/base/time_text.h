// RFC 3339 time texts: the one place that formats and reads the times the system stores.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvane {

using SysTime = std::chrono::system_clock::time_point;

// UTC with exactly three fraction digits and "Z", e.g. 2025-01-02T03:04:05.678Z.
std::string format_rfc3339_millis(SysTime t);
std::string now_rfc3339_millis();

// UTC with exactly six fraction digits and "Z", e.g. 2025-01-02T03:04:05.678901Z; finer parts
// are truncated toward the past.
std::string format_rfc3339_micros(SysTime t);

// UTC with whole seconds and "Z", e.g. 2025-01-02T03:04:05Z.
std::string format_rfc3339_seconds(SysTime t);

// Local time (by TZ) with its UTC offset, e.g. 2025-03-07T09:41:07.052+08:00; the fraction has 3,
// 6 or 9 digits, the fewest that show it exactly, and is left out when it is zero.
std::string format_rfc3339_local(SysTime t);

// Seconds east of UTC of the local zone (by TZ) at `t`, daylight saving included.
long local_utc_offset_seconds(SysTime t);

// The wall time `offset_seconds` east of UTC at `t`, with exactly `fraction_digits` (0 to 9)
// fraction digits, truncated, and the offset as a sign, hours, ":" and minutes, e.g.
// 2025-03-07T09:41:07.052+08:00; a zero offset is "Z" when `zero_as_z`, else "+00:00".
std::string to_rfc3339_with_offset(SysTime t, long offset_seconds, int fraction_digits,
                                   bool zero_as_z);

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

namespace corvane {

// A day of the proleptic Gregorian calendar.
struct CalendarDate {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    bool operator==(const CalendarDate&) const = default;
};

// Reads "YYYY-MM-DD" (year of 1 to 4 digits, month and day of 1 or 2) naming a real day; anything
// else, trailing characters included, gives nothing.
std::optional<CalendarDate> parse_calendar_date(std::string_view text);

// True when `name` is exactly (same letters, same case) the name of a zone of the system's
// tzdata, such as "Asia/Shanghai".
bool is_time_zone_name(std::string_view name);

// The zone of the system's tz database whose name (zone or link) is `name` exactly, else the
// first whose name equals it ignoring the case of ASCII letters; its name as the database spells
// it, or none (also for an empty text). The text is not trimmed.
std::optional<std::string> parse_time_zone_name(std::string_view name);

// The calendar day it is in `zone` at `instant`; nothing for an unknown zone.
std::optional<CalendarDate> local_date_in_zone(std::string_view zone, SysTime instant);

// The wall-clock reading of a zone at an instant, to the second.
struct WallClock {
    int year = 1970;
    unsigned month = 1;   // 1-12
    unsigned day = 1;     // 1-31
    unsigned hour = 0;    // 0-23
    unsigned minute = 0;
    unsigned second = 0;
    bool operator==(const WallClock&) const = default;
};

enum class WallClockFailure { UnknownZone, NoCalendarDate };

// What the clocks of `zone` (named exactly as in the tz database, links included) show at
// `unix_ms` milliseconds since the epoch, its offset at that instant applied (daylight saving
// included) and the milliseconds dropped (rounded toward the past). The instant must lie within
// the years the calendar library holds (-32767 to 32767, a day's margin kept at both ends).
tl::expected<WallClock, WallClockFailure> wall_clock_in_zone(std::string_view zone,
                                                             std::int64_t unix_ms);

// "%Y-%m-%d %H:%M" of `instant` in `zone`; nothing for an unknown zone.
std::optional<std::string> format_zone_minutes(std::string_view zone, SysTime instant);

// 0 for Monday … 6 for Sunday.
int weekday_of(CalendarDate date);

// The instant local day `date` + `add_days` begins in `zone`, as UTC RFC 3339 with milliseconds
// ("2026-03-31T16:00:00.000Z" for 2026-04-01 in "Asia/Shanghai"). A midnight that happens twice
// gives the earlier instant; one that a clock change skips gives the first instant of the day
// after the gap. Nothing when the zone is unknown or the day lies outside years 1 to 9999.
std::optional<std::string> local_day_start_utc(std::string_view zone, CalendarDate date,
                                               int add_days);

}  // namespace corvane

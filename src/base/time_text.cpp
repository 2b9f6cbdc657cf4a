/*
 * Turns instants into text and back, and answers calendar questions for named time zones. The UTC
 * formatters share format_utc, while the machine's own zone comes in through local_tm and the C
 * library. Functions that take a zone name look it up through find_zone, where null means that no
 * such zone is known. The parsers accept a text only when all of it fits, and otherwise return an
 * empty optional. Instants are rounded down, not toward zero, before they are split into date and
 * time fields, so times before 1970 land in the right second and day.
 */
#include "base/time_text.h"

#include <date/date.h>
#include <fmt/format.h>

#include <ctime>

#include "base/unicode.h"

namespace corvane {

namespace {

// `digits` fraction digits (0, 3 or 6), truncated toward the past. Every stored mail takes
// several of these (its delivery time, the row's own times, its id's time), and formatting them
// through fmt was a few per cent of storing one: the digits are written in place. A time point
// in nanoseconds lies between the years 1677 and 2262, so four digits always hold its year.
std::string format_utc(SysTime t, int digits) {
    using namespace std::chrono;
    // One nanosecond before 1970 becomes 23:59:59.999999 on 31 December 1969; rounding toward zero
    // would move it into 1970. Rounding the day down as well keeps us - day from being negative,
    // which the digit writer relies on.
    const auto us = floor<microseconds>(t);
    const auto day = floor<days>(us);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<microseconds> hms{us - day};
    const int year = int(ymd.year());
    const long long micros = hms.subseconds().count();
    char out[27];  // "YYYY-MM-DDTHH:MM:SS.ffffffZ"
    // Fills a field from its right end, which also pads it with zeros: put(5, 3, 2) writes '3' at
    // 6 and then '0' at 5. The value must not be negative, and digits beyond the width are lost.
    const auto put = [&out](std::size_t at, long long value, std::size_t width) {
        for (std::size_t i = width; i-- > 0; value /= 10) out[at + i] = char('0' + value % 10);
    };
    put(0, year, 4);
    out[4] = '-';
    put(5, unsigned(ymd.month()), 2);
    out[7] = '-';
    put(8, unsigned(ymd.day()), 2);
    out[10] = 'T';
    put(11, hms.hours().count(), 2);
    out[13] = ':';
    put(14, hms.minutes().count(), 2);
    out[16] = ':';
    put(17, hms.seconds().count(), 2);
    std::size_t size = 19;
    if (digits == 3 || digits == 6) {
        out[size++] = '.';
        // 45,678 microseconds are written as "045" for three digits and "045678" for six. The
        // longest form takes 19 + 1 + 6 + 1 characters, exactly the 27 of the buffer.
        put(size, digits == 3 ? micros / 1000 : micros, std::size_t(digits));
        size += std::size_t(digits);
    }
    out[size++] = 'Z';
    return std::string(out, size);
}

// Reads exactly count ASCII digits; a sign, a blank or a text that is too short fails. out is
// assigned only on success.
bool time_text_read_digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Splits t into fields of the machine's zone, with the offset in force at that instant in
// tm_gmtoff. If localtime_r cannot convert the time, the fields are those of UTC.
std::tm local_tm(SysTime t) {
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
    std::tm tm{};
    if (localtime_r(&seconds, &tm) == nullptr) gmtime_r(&seconds, &tm);
    return tm;
}

}  // namespace

std::string format_rfc3339_local(SysTime t) {
    using namespace std::chrono;
    const std::tm tm = local_tm(t);
    const auto nanos = (t.time_since_epoch() - floor<seconds>(t.time_since_epoch()));
    const long long ns = duration_cast<nanoseconds>(nanos).count();
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (ns != 0) {
        // Picks the shortest of three, six or nine digits that loses nothing: 250,000 ns gives
        // ".000250", while 1,500 ns needs ".000001500". A whole second gets no fraction at all.
        if (ns % 1'000'000 == 0) text += fmt::format(".{:03}", ns / 1'000'000);
        else if (ns % 1'000 == 0) text += fmt::format(".{:06}", ns / 1'000);
        else text += fmt::format(".{:09}", ns);
    }
    const long offset_minutes = tm.tm_gmtoff / 60;
    // The sign is written separately because the hour part can be zero: -30 minutes must read
    // "-00:30", and a formatted hour of 0 would lose the minus.
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    text += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                        magnitude % 60);
    return text;
}

long local_utc_offset_seconds(SysTime t) { return local_tm(t).tm_gmtoff; }

// Adds the offset to the epoch seconds and lets gmtime_r split the sum, which yields the wall
// clock at that offset without consulting any zone. An offset of zero is written as "Z" or
// "+00:00", depending on zero_as_z.
std::string to_rfc3339_with_offset(SysTime t, long offset_seconds, int fraction_digits,
                                   bool zero_as_z) {
    using namespace std::chrono;
    const auto since_epoch = t.time_since_epoch();
    const auto whole = floor<seconds>(since_epoch);
    const std::time_t shifted = static_cast<std::time_t>(whole.count() + offset_seconds);
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (fraction_digits > 0) {
        const int digits = fraction_digits > 9 ? 9 : fraction_digits;
        long long fraction = duration_cast<nanoseconds>(since_epoch - whole).count();
        // Drops the low digits without rounding: 123,456,789 ns at three digits is divided six
        // times and leaves 123. The nested width in the format below then restores leading zeros.
        for (int i = digits; i < 9; ++i) fraction /= 10;
        text += fmt::format(".{:0{}}", fraction, digits);
    }
    if (offset_seconds == 0 && zero_as_z) return text + "Z";
    const long minutes_east = offset_seconds / 60;
    const long magnitude = minutes_east < 0 ? -minutes_east : minutes_east;
    text += fmt::format("{}{:02}:{:02}", minutes_east < 0 ? '-' : '+', magnitude / 60,
                        magnitude % 60);
    return text;
}

// Gives a form such as "20240305-070809". It carries no offset, so two instants in an hour
// repeated by a clock change can produce the same text.
std::string format_local_compact(SysTime t) {
    const std::tm tm = local_tm(t);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string format_rfc3339_millis(SysTime t) { return format_utc(t, 3); }
std::string format_rfc3339_micros(SysTime t) { return format_utc(t, 6); }
std::string format_rfc3339_seconds(SysTime t) { return format_utc(t, 0); }
std::string now_rfc3339_millis() { return format_rfc3339_millis(std::chrono::system_clock::now()); }

// get_ref throws on a value that is not a string, hence the type test before it.
std::optional<SysTime> json_timestamp(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return parse_rfc3339(value.get_ref<const std::string&>());
}

// Checks the fixed 19-character date and time first, then an optional fraction, then a mandatory
// zone. The result is in UTC: "2024-03-01T00:30:00+01:00" becomes 23:30 on 29 February 2024.
std::optional<SysTime> parse_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The length test must stay ahead of s[4], since the digit reader has only vouched for the
    // first four characters; the later direct reads rely on it too.
    if (!time_text_read_digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' ||
        !time_text_read_digits(s, 5, 2, month) || s[7] != '-' ||
        !time_text_read_digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        !time_text_read_digits(s, 11, 2, hour) || s[13] != ':' ||
        !time_text_read_digits(s, 14, 2, minute) || s[16] != ':' ||
        !time_text_read_digits(s, 17, 2, second))
        return std::nullopt;
    // Second 60 passes, for leap seconds. It is added as a plain duration below, so 23:59:60
    // becomes 00:00:00 of the next day.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const date::year_month_day ymd{date::year{year}, date::month{unsigned(month)},
                                   date::day{unsigned(day)}};
    if (!ymd.ok()) return std::nullopt;

    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are still consumed but no longer counted in, so a longer
            // fraction is cut to nanoseconds and nanos cannot overflow.
            if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".5" reads as 5 and is multiplied by ten
        // eight times, giving 500,000,000.
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    // A time without a zone is refused, because it does not name one instant.
    if (pos >= s.size()) return std::nullopt;
    int offset_minutes = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s.substr(pos) == "UTC" || s.substr(pos) == " UTC") {
        // Database and log tools write the zero offset as a word, after a blank or not.
        pos = s.size();
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!time_text_read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !time_text_read_digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // "-05:30" gives -(5 * 60 + 30) = -330. This is minutes east of UTC, which is why it is
        // subtracted from the local time at the end.
        offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone, even a blank, makes the whole text invalid.
    if (pos != s.size()) return std::nullopt;

    using namespace std::chrono;
    const auto local = date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} +
                       nanoseconds{nanos};
    return time_point_cast<SysTime::duration>(local - minutes{offset_minutes});
}

// The cast cuts toward zero, so 1.5 ms before 1970 gives -1, where format_rfc3339_millis would
// round down to the earlier millisecond.
std::int64_t unix_millis(SysTime t) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}
std::int64_t unix_millis_now() { return unix_millis(std::chrono::system_clock::now()); }

}  // namespace corvane

#include <date/tz.h>

namespace corvane {

// Leading zeros are optional here, so "2024-3-5" is accepted, but dates that do not exist, such as
// "2024-2-30", are not. A short year is taken literally: "24" means the year 24.
std::optional<CalendarDate> parse_calendar_date(std::string_view text) {
    auto number = [&](std::size_t& pos, std::size_t max_digits) -> std::optional<int> {
        // Stops after max_digits and leaves further digits unread. In "2024-123-1" the month reads
        // as 12, and the following '3' then fails the test for a dash.
        std::size_t start = pos;
        int value = 0;
        while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + (text[pos++] - '0');
        if (pos == start) return std::nullopt;
        return value;
    };
    std::size_t pos = 0;
    auto year = number(pos, 4);
    if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    auto month = number(pos, 2);
    if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    auto day = number(pos, 2);
    if (!day || pos != text.size()) return std::nullopt;
    const date::year_month_day ymd{date::year{*year}, date::month{unsigned(*month)},
                                   date::day{unsigned(*day)}};
    if (!ymd.ok()) return std::nullopt;
    return CalendarDate{*year, unsigned(*month), unsigned(*day)};
}

namespace {

// Turns the exception that locate_zone throws for an unknown name into null. The zone belongs to
// the tz database, so callers must not delete it.
const date::time_zone* find_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    try {
        const date::time_zone* zone = date::locate_zone(name);
        // locate_zone also answers links; both are names of the database, spelled exactly.
        return zone;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

bool is_time_zone_name(std::string_view name) { return find_zone(name) != nullptr; }

// A name spelled exactly is returned as given. Otherwise the database's zones are searched
// ignoring ASCII case and the stored spelling is returned, so "europe/paris" gives "Europe/Paris".
std::optional<std::string> parse_time_zone_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (find_zone(name) != nullptr) return std::string(name);
    try {
        const date::tzdb& db = date::get_tzdb();
        for (const auto& zone : db.zones)
            if (ascii_iequals(zone.name(), name)) return zone.name();
    } catch (const std::exception&) {
        // No readable tz database: no zone is known.
    }
    return std::nullopt;
}

// The day is cut after the shift to local time: 23:30 UTC on 1 March 2024 is already 2 March in
// "Europe/Paris".
std::optional<CalendarDate> local_date_in_zone(std::string_view zone_name, SysTime instant) {
    const date::time_zone* zone = find_zone(zone_name);
    if (zone == nullptr) return std::nullopt;
    const auto local = zone->to_local(std::chrono::floor<std::chrono::seconds>(instant));
    const date::year_month_day ymd{date::floor<date::days>(local)};
    return CalendarDate{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

// The zone is looked up before the range is checked, so when both are bad the failure is
// UnknownZone. The two limits are worked out once, on the first call that gets past the zone
// lookup.
tl::expected<WallClock, WallClockFailure> wall_clock_in_zone(std::string_view zone_name,
                                                             std::int64_t unix_ms) {
    const date::time_zone* zone = find_zone(zone_name);
    if (zone == nullptr) return tl::unexpected(WallClockFailure::UnknownZone);
    // A day inside both ends, so that no zone offset carries the local date out of the range.
    static const std::int64_t first_ms =
        (date::sys_days{date::year::min() / 1 / 1} + date::days{1}).time_since_epoch().count() *
        86'400'000LL;
    static const std::int64_t last_ms =
        (date::sys_days{date::year::max() / 12 / 31} - date::days{1}).time_since_epoch().count() *
        86'400'000LL;
    if (unix_ms < first_ms || unix_ms > last_ms)
        return tl::unexpected(WallClockFailure::NoCalendarDate);
    // Rounds down to whole seconds, so unix_ms of -1 falls in 23:59:59 UTC on 31 December 1969.
    const date::sys_seconds instant = std::chrono::floor<std::chrono::seconds>(
        date::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{unix_ms}});
    const auto local = zone->to_local(instant);
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> time{local - day};
    return WallClock{int(ymd.year()),
                     unsigned(ymd.month()),
                     unsigned(ymd.day()),
                     unsigned(time.hours().count()),
                     unsigned(time.minutes().count()),
                     unsigned(time.seconds().count())};
}

std::optional<std::string> format_zone_minutes(std::string_view zone_name, SysTime instant) {
    const date::time_zone* zone = find_zone(zone_name);
    if (zone == nullptr) return std::nullopt;
    const auto local = zone->to_local(std::chrono::floor<std::chrono::minutes>(instant));
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd{day};
    // Zone offsets are kept in seconds, so the local time is too; the cast brings the time of day
    // back to minutes.
    const date::hh_mm_ss<std::chrono::minutes> hm{std::chrono::duration_cast<std::chrono::minutes>(local - day)};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), hm.hours().count(), hm.minutes().count());
}

// Counts from Monday as 0 to Sunday as 6. c_encoding starts at Sunday, so Wednesday's 3 becomes (3
// + 6) % 7 = 2 and Sunday's 0 becomes 6. The caller supplies a date that exists.
int weekday_of(CalendarDate day) {
    const date::weekday wd{date::sys_days{date::year_month_day{
        date::year{day.year}, date::month{day.month}, date::day{day.day}}}};
    return int((wd.c_encoding() + 6) % 7);
}

// Finds the UTC instant at which a local day begins. In "Europe/Paris", 1 March 2024 with add_days
// 1 means midnight on 2 March, which is "2024-03-01T23:00:00.000Z".
std::optional<std::string> local_day_start_utc(std::string_view zone_name, CalendarDate day,
                                               int add_days) {
    const date::time_zone* zone = find_zone(zone_name);
    if (zone == nullptr) return std::nullopt;
    const date::year_month_day ymd{date::year{day.year}, date::month{day.month},
                                   date::day{day.day}};
    if (!ymd.ok()) return std::nullopt;
    // Days are added on the serial day count, so month ends and leap years need no special care:
    // 28 February 2024 plus 2 is 1 March.
    const date::sys_days shifted = date::sys_days{ymd} + date::days{add_days};
    const date::year_month_day target{shifted};
    if (target.year() < date::year{1} || target.year() > date::year{9999}) return std::nullopt;
    // Relabels the same count as local time without applying an offset; get_info then tells how
    // the zone treats that wall-clock midnight.
    const date::local_seconds midnight{shifted.time_since_epoch()};
    const date::local_info info = zone->get_info(midnight);
    date::sys_seconds instant;
    switch (info.result) {
        case date::local_info::unique:
        case date::local_info::ambiguous:
            // Twice-lived midnight: the first offset is the one in force before the change.
            instant = date::sys_seconds{midnight.time_since_epoch()} - info.first.offset;
            break;
        case date::local_info::nonexistent:
            // The day begins when the clock jumps over the gap.
            instant = info.second.begin;
            break;
    }
    return format_rfc3339_millis(SysTime{instant});
}

}  // namespace corvane

/*
 * Checks the conversion between time points and RFC 3339 text, and the helpers for time zones and
 * calendar dates. Parsing is mostly judged through the formatters: text is read, written again in
 * UTC and compared, so a fault on either side shows. A separate sweep compares the formatters with
 * gmtime_r, without the parser. The local day cases rest on real zone rules, such as Havana's
 * clock changes at midnight.
 */
#include "base/time_text.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Besides the strict form, a lower-case t or z, a blank between date and time, and "UTC" after at
// most one blank are read. Offsets are subtracted: 11:04:05+08:00 is 03:04:05 UTC, and 23:30 at
// -01:00 falls on the next day. Extra fraction digits are cut, so .6789 gives .678.
TEST(TimeText, RoundTripsAndRejectsBadCalendarValues) {
    struct Row {
        const char* text;
        const char* millis;  // nullptr: unreadable
    };
    const Row rows[] = {
        {"2025-01-02T03:04:05.678Z", "2025-01-02T03:04:05.678Z"},
        {"2025-01-02T03:04:05Z", "2025-01-02T03:04:05.000Z"},
        {"2025-01-02t03:04:05.6789z", "2025-01-02T03:04:05.678Z"},
        {"2025-01-02T11:04:05+08:00", "2025-01-02T03:04:05.000Z"},
        {"2025-01-01T23:30:00-01:00", "2025-01-02T00:30:00.000Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
        {"2025-01-02 03:04:05.5UTC", "2025-01-02T03:04:05.500Z"},
        {"2025-01-02 03:04:05 UTC", "2025-01-02T03:04:05.000Z"},
        {"2025-01-02T03:04:05utc", nullptr},
        {"2025-01-02T03:04:05  UTC", nullptr},
        {"2025-02-29T00:00:00Z", nullptr},
        {"2025-13-01T00:00:00Z", nullptr},
        {"2025-01-01T24:00:00Z", nullptr},
        {"2025-01-01T00:00:00", nullptr},
        {"2025-01-01T00:00:00.Z", nullptr},
        {"2025-01-01T00:00:00Zjunk", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const Row& row : rows) {
        auto parsed = parse_rfc3339(row.text);
        if (row.millis == nullptr) {
            EXPECT_FALSE(parsed.has_value()) << row.text;
        } else {
            // Stops the test here, since the next line dereferences the result.
            ASSERT_TRUE(parsed.has_value()) << row.text;
            EXPECT_EQ(format_rfc3339_millis(*parsed), row.millis) << row.text;
        }
    }
}

// Dropping the fraction must not round: 59.999 would otherwise carry into the year 2000.
TEST(TimeText, SecondsFormDropsTheFraction) {
    auto t = parse_rfc3339("1999-12-31T23:59:59.999Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(format_rfc3339_seconds(*t), "1999-12-31T23:59:59Z");
    EXPECT_EQ(unix_millis(*parse_rfc3339("1970-01-01T00:00:01.500Z")), 1500);
}

// The 1969 row is half a microsecond before the epoch. Cutting its negative count toward zero
// would give 1970-01-01T00:00:00.000000Z; the expected text needs rounding down to the earlier
// microsecond.
TEST(TimeText, MicrosFormKeepsSixDigitsTruncated) {
    const std::pair<const char*, const char*> rows[] = {
        {"2025-01-02T03:04:05.678901Z", "2025-01-02T03:04:05.678901Z"},
        {"2025-01-02T03:04:05.6789019Z", "2025-01-02T03:04:05.678901Z"},
        {"2025-01-02T03:04:05Z", "2025-01-02T03:04:05.000000Z"},
        {"2025-01-02T11:04:05.000001+08:00", "2025-01-02T03:04:05.000001Z"},
        {"1969-12-31T23:59:59.9999995Z", "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto& [text, micros] : rows) {
        auto parsed = parse_rfc3339(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(format_rfc3339_micros(*parsed), micros) << text;
    }
}

// The three forms against the C library's calendar, a step of a prime number of seconds and
// microseconds apart over nearly all the years a time point holds (leap days, century years,
// times before 1970).
TEST(TimeText, FormsAgreeWithTheCLibrarysCalendar) {
    using namespace std::chrono;
    // Signed 64-bit nanoseconds around 1970 reach from September 1677 to April 2262, so these are
    // the outermost New Year's Days that fit.
    const auto from = date::sys_days(date::year{1678} / 1 / 1);
    const auto to = date::sys_days(date::year{2262} / 1 / 1);
    // The step is a week plus 11 seconds and 7,919 microseconds, so the time of day and the
    // fraction drift from sample to sample. About 30,000 samples cover the range.
    for (auto t = time_point_cast<microseconds>(from); t < to; t += seconds(604'811) + microseconds(7'919)) {
        // floor, not a cast, keeps the remainder from 0 to 999,999 before 1970 too: -0.25 s splits
        // into -1 whole second and 750,000 microseconds, as gmtime_r and the digits below need.
        const std::time_t whole = floor<seconds>(t).time_since_epoch().count();
        std::tm tm{};
        ASSERT_NE(gmtime_r(&whole, &tm), nullptr);
        const long long micros = (t - floor<seconds>(t)).count();
        char base[64];
        std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        char millis[32], six[32];
        std::snprintf(millis, sizeof millis, ".%03lld", micros / 1000);
        std::snprintf(six, sizeof six, ".%06lld", micros);
        // ASSERT ends the sweep at the first mismatch instead of reporting thousands.
        ASSERT_EQ(format_rfc3339_seconds(t), std::string(base) + "Z");
        ASSERT_EQ(format_rfc3339_millis(t), std::string(base) + millis + "Z");
        ASSERT_EQ(format_rfc3339_micros(t), std::string(base) + six + "Z");
    }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The days are added to the calendar date, and the midnight of the resulting day is then turned
// into UTC. Shanghai is 8 hours ahead, so its 1 April starts at 16:00 UTC on 31 March. In Havana
// the repeated midnight of 2 November 2025 comes at 04:00 and again at 05:00 UTC, and the first
// counts.
TEST(LocalDayStart, ZonesGapsAndRepeats) {
    struct Case {
        const char* zone;
        CalendarDate day;
        int add_days;
        // Empty when the zone name is unknown, its letter case is wrong, or the added days lead
        // past the year 9999.
        std::optional<std::string> start;
    };
    const std::vector<Case> cases = {
        {"Asia/Shanghai", {2026, 4, 1}, 0, "2026-03-31T16:00:00.000Z"},
        {"Asia/Shanghai", {2026, 4, 1}, 1, "2026-04-01T16:00:00.000Z"},
        {"Asia/Shanghai", {2026, 12, 31}, 1, "2026-12-31T16:00:00.000Z"},
        {"UTC", {2024, 2, 29}, 0, "2024-02-29T00:00:00.000Z"},
        // Clocks jump from 00:00 to 01:00: the day begins when the gap ends.
        {"America/Havana", {2026, 3, 8}, 0, "2026-03-08T05:00:00.000Z"},
        {"America/Havana", {2026, 3, 7}, 1, "2026-03-08T05:00:00.000Z"},
        // Midnight happens twice: the earlier one.
        {"America/Havana", {2025, 11, 2}, 0, "2025-11-02T04:00:00.000Z"},
        {"asia/shanghai", {2026, 4, 1}, 0, std::nullopt},
        {"Nowhere/City", {2026, 4, 1}, 0, std::nullopt},
        {"UTC", {9999, 12, 31}, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_day_start_utc(c.zone, c.day, c.add_days), c.start) << c.zone;
    // This check is exact about letter case, unlike parse_time_zone_name in the next test.
    EXPECT_TRUE(is_time_zone_name("Europe/Berlin"));
    EXPECT_FALSE(is_time_zone_name("europe/berlin"));
    EXPECT_FALSE(is_time_zone_name(""));
}

// The result carries the zone's own spelling, not the caller's. That matters because
// local_day_start_utc refuses "asia/shanghai".
TEST(TimeZoneNames, ExactThenIgnoringAsciiCase) {
    struct Case {
        const char* text;
        std::optional<std::string> zone;
    };
    const Case cases[] = {
        {"Asia/Shanghai", "Asia/Shanghai"},
        {"asia/shanghai", "Asia/Shanghai"},
        {"AMERICA/LOS_ANGELES", "America/Los_Angeles"},
        {"utc", "UTC"},
        {"", std::nullopt},
        // The caller trims; a blank is part of the name here.
        {"Asia/Tokyo ", std::nullopt},
        {"Nowhere/City", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_time_zone_name(c.text), c.zone) << c.text;
}

// Month and day may have one digit, but the whole text must be used up, the day must exist in its
// month, and a five-digit year is refused.
TEST(CalendarDates, Parse) {
    EXPECT_EQ(parse_calendar_date("2026-04-01"), (CalendarDate{2026, 4, 1}));
    EXPECT_EQ(parse_calendar_date("2026-4-1"), (CalendarDate{2026, 4, 1}));
    for (const char* bad : {"2026-4-1x", "2026-02-30", "2026/04/01", "", "2026-04-", "20260-01-01"})
        EXPECT_FALSE(parse_calendar_date(bad)) << bad;
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(TimeText, WithAnOffset) {
    const SysTime t = *parse_rfc3339("2026-03-07T23:41:07.052789Z");
    struct Row {
        // Seconds east of UTC; negative values lie to the west.
        long offset;
        // Fraction digits to write, cut and not rounded: .052789 with 3 gives .052. Zero leaves
        // out the point as well.
        int digits;
        // Writes a zero offset as "Z" instead of "+00:00".
        bool z;
        const char* text;
    };
    const Row rows[] = {
        {8 * 3600, 3, false, "2026-03-08T07:41:07.052+08:00"},
        {0, 3, false, "2026-03-07T23:41:07.052+00:00"},
        {0, 3, true, "2026-03-07T23:41:07.052Z"},
        {-(5 * 3600 + 30 * 60), 6, false, "2026-03-07T18:11:07.052789-05:30"},
        {3600, 0, false, "2026-03-08T00:41:07+01:00"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(to_rfc3339_with_offset(t, row.offset, row.digits, row.z), row.text);
    // This instant is -750 ms from the epoch; the text must show .250 within the earlier second,
    // not a fraction taken from the negative count.
    const SysTime before_epoch = *parse_rfc3339("1969-12-31T23:59:59.250Z");
    EXPECT_EQ(to_rfc3339_with_offset(before_epoch, 0, 3, true), "1969-12-31T23:59:59.250Z");
}

}  // namespace
}  // namespace corvane

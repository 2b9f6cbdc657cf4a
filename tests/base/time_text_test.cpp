#include "base/time_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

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
            ASSERT_TRUE(parsed.has_value()) << row.text;
            EXPECT_EQ(format_rfc3339_millis(*parsed), row.millis) << row.text;
        }
    }
}

TEST(TimeText, SecondsFormDropsTheFraction) {
    auto t = parse_rfc3339("1999-12-31T23:59:59.999Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(format_rfc3339_seconds(*t), "1999-12-31T23:59:59Z");
    EXPECT_EQ(unix_millis(*parse_rfc3339("1970-01-01T00:00:01.500Z")), 1500);
}

}  // namespace
}  // namespace corvane

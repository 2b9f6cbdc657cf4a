// The version reader: strict SemVer after leading "v"s, and its order with build metadata as the
// last tie-break. The server's minimum and the feed's version both come through here.

#include "updater/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// One text and whether parse_version should accept it; the parsed fields themselves are not
// checked here.
struct ParseRow {
    const char* text;
    bool parses;
};

TEST(UpdateVersion, ParsesOnlyStrictVersions) {
    // Leading zeros fail in the three core numbers and in numeric pre-release parts ("1.2.3-01")
    // but pass in build metadata ("+build.007"). The twenty-digit major is beyond 64 bits, so a
    // reader that stores numbers in a fixed-width integer would fail that row.
    const std::vector<ParseRow> rows = {
        {"0.2.0", true},          {"v0.2.0", true},         {"vv0.2.0", true},
        {"V0.2.0", false},        {"0.2", false},           {"1.2.3.4", false},
        {"", false},              {"v", false},             {" 1.2.3", false},
        {"1.2.3 ", false},        {"01.2.3", false},        {"1.02.3", false},
        {"1.2.3-alpha", true},    {"1.2.3-alpha.1", true},  {"1.2.3-01", false},
        {"1.2.3-", false},        {"1.2.3-a..b", false},    {"1.2.3+build.007", true},
        {"1.2.3+", false},        {"1.2.3-rc.1+b-2", true}, {"1.2.3-rc+b_2", false},
        {"1.2.-3", false},        {"1.2.3-x-y-z.-", true},  {"99999999999999999999.0.0", true},
        {"1..3", false},          {"a.b.c", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parse_version(row.text).has_value(), row.parses) << '"' << row.text << '"';
}

// A text that does not parse fails the test here, and the early return then keeps the empty
// optional from being dereferenced.
std::strong_ordering order(const char* a, const char* b) {
    auto left = parse_version(a);
    auto right = parse_version(b);
    EXPECT_TRUE(left && right) << a << " / " << b;
    if (!left || !right) return std::strong_ordering::equal;
    return compare_versions(*left, *right);
}

TEST(UpdateVersion, OrdersByPrecedenceThenBuild) {
    // SemVer's own chain, each below the next.
    const std::vector<const char*> chain = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",   "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",            "1.0.0+a",      "1.0.0+b",
        "1.0.1",       "1.1.0",         "2.0.0",            "10.0.0",       "99999999999999999999.0.0",
    };
    // Each neighbouring pair is compared both ways round, so a comparison that ignores the order
    // of its arguments cannot pass.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        EXPECT_TRUE(order(chain[i], chain[i + 1]) < 0) << chain[i] << " < " << chain[i + 1];
        EXPECT_TRUE(order(chain[i + 1], chain[i]) > 0) << chain[i + 1] << " > " << chain[i];
    }
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    // Signs are those of a against b. The "v" prefix does not count, and numeric build parts
    // compare by value: "+2" is below "+10", though as text it would be above.
    const std::vector<Row> rows = {
        {"0.1.9", "v0.2.0", -1},       {"v0.2.0", "0.2.0", 0},       {"0.2.0", "0.2.0-beta", 1},
        {"0.1.10", "0.1.9", 1},        {"1.0.0+1", "1.0.0+01", 1},   {"1.0.0+2", "1.0.0+10", -1},
        {"1.0.0+a.1", "1.0.0+a", 1},   {"1.0.0-1", "1.0.0-a", -1},   {"1.0.0+b", "1.0.0+a", 1},
    };
    for (const auto& row : rows) {
        const auto got = order(row.a, row.b);
        // Reduces the ordering to -1, 0 or 1 to match the table's sign.
        const int sign = got < 0 ? -1 : got > 0 ? 1 : 0;
        EXPECT_EQ(sign, row.sign) << row.a << " vs " << row.b;
    }
}

}  // namespace
}  // namespace corvane

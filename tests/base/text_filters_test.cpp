/*
 * Checks the text and JSON filters against literal tables: a row holds an input beside its
 * expected result, and a loop compares the two and streams the input into the failure message, so
 * a broken row can be told from its neighbours. The tests share no state and can run in any order.
 * Lists are compared as whole vectors, which fixes order and duplicates as well as membership.
 */
#include "base/text_filters.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using json = nlohmann::json;

// U+3000, U+00A0 and U+2028 count as white space like blanks and tabs. The stray byte \xff must
// come through unchanged, not as U+FFFD, while the two blanks after it still become one.
TEST(TextFilters, CollapseWhiteSpace) {
    struct Row {
        const char* text;
        const char* collapsed;
    };
    const Row rows[] = {
        {"  overdue \t invoice\r\n", "overdue invoice"},
        {"\u3000发票\u00a0\u00a0逾期\u2028", "发票 逾期"},
        {"one", "one"},
        {" \t\n ", ""},
        {"", ""},
        {"bad\xff  byte", "bad\xff byte"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(collapse_white_space(row.text), row.collapsed) << row.text;
}

// Only the example lines arrive uncollapsed: "  payment   reminder  " is reduced to "payment
// reminder" before it is compared with the target.
TEST(TextFilters, MatchRowFlagComparesCollapsedExampleLines) {
    const std::string examples = "Invoice overdue\r\n  payment   reminder  \nshipping\n";
    struct Row {
        bool enabled;
        const char* target;
        bool matches;
    };
    const Row rows[] = {
        {true, "payment reminder", true},
        {true, "Invoice overdue", true},
        {true, "shipping", true},
        {true, "Payment reminder", false},  // letter case matters
        {true, "invoice overdue", false},
        {true, "", false},                   // a final line feed adds no empty line
        {false, "payment reminder", false},  // a disabled label never matches
    };
    for (const Row& row : rows)
        EXPECT_EQ(match_row_flag(row.enabled, examples, row.target), row.matches) << row.target;
    // An empty line in the middle is still a line; no examples give no lines at all.
    EXPECT_TRUE(match_row_flag(true, "a\n\nb", ""));
    EXPECT_FALSE(match_row_flag(true, "", ""));
}

// A true first argument wins over "inline". With false, "inline" hides the entry in either letter
// case, and a missing value counts as listed.
TEST(TextFilters, IsListedAttachment) {
    EXPECT_TRUE(is_listed_attachment(true, "inline"));
    EXPECT_FALSE(is_listed_attachment(false, "INLINE"));
    EXPECT_FALSE(is_listed_attachment(false, "inline"));
    EXPECT_TRUE(is_listed_attachment(false, "attachment"));
    EXPECT_TRUE(is_listed_attachment(false, std::nullopt));
}

// The result is true for a line to keep. White space next to the dashes is optional and may be a
// tab or U+3000, but both numbers and a lower-case "of" are required.
TEST(TextFilters, StripDashMarkersDropsOnlyPageMarkers) {
    struct Row {
        const char* line;
        bool kept;
    };
    const Row rows[] = {
        {"-- 3 of 12 --", false},
        {"--3 of 12--", false},
        {"  --  3   of\t12  --  ", false},
        {"--\u30003 of 12\u3000--", false},
        {"-- 3 of twelve --", true},
        {"-- 3 of --", true},
        {"-- page 3 of 12 --", true},
        {"-- 3 OF 12 --", true},
        {"-- 3 of 12", true},
        {"--", true},
        {"----", true},
        {"-- ３ of 12 --", true},  // full-width digit is not 0-9
        {"ordinary text", true},
        {"", true},
    };
    for (const Row& row : rows) EXPECT_EQ(strip_dash_markers(row.line), row.kept) << row.line;
}

TEST(TextFilters, AppIds) {
    EXPECT_EQ(known_app_ids({"trips", "finance", "bills", "smart-inbox", "Bills"}),
              (std::vector<std::string>{"trips", "bills", "smart-inbox"}));
    // Only a JSON true counts as enabled: "true", 1, null and a missing key all drop the row, as
    // do an id that is no string and a row that is no object.
    const std::vector<json> rows = {
        {{"app_id", "bills"}, {"enabled", true}},
        {{"app_id", "trips"}, {"enabled", "true"}},
        {{"app_id", 7}, {"enabled", true}},
        {{"enabled", true}},
        {{"app_id", "finance"}, {"enabled", 1}},
        {{"app_id", "mail"}, {"enabled", nullptr}},
        {{"app_id", "mail"}},
        json::array({"bills", true}),
        {{"app_id", "bills"}, {"enabled", true}},
    };
    // Two rows name "bills", and both stay: the function does not remove duplicates.
    EXPECT_EQ(collect_enabled_app_ids(rows), (std::vector<std::string>{"bills", "bills"}));
}

// Entries that are no strings are skipped without losing the others, and lower-casing reaches past
// ASCII (É to é). A wrong type or missing key on the way down gives an empty list, not an error.
TEST(TextFilters, ConfiguredLinkSchemes) {
    struct Row {
        json plugins;
        std::vector<std::string> schemes;
    };
    const Row rows[] = {
        {json::parse(R"({"deep-link": {"desktop": {"schemes": ["Corvane", 3, "ÉCOLE", null]}}})"),
         {"corvane", "école"}},
        {json::parse(R"({"deep-link": {"desktop": {"schemes": "corvane"}}})"), {}},
        {json::parse(R"({"deep-link": {"mobile": {"schemes": ["corvane"]}}})"), {}},
        {json::parse(R"({"deep-link": ["desktop"]})"), {}},
        {json::parse(R"({"updater": {}})"), {}},
        {json(nullptr), {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(configured_link_schemes(row.plugins), row.schemes) << row.plugins;
}

}  // namespace
}  // namespace corvane

/*
 * Checks the client-side ordering of JSON rows, from order text to sorted result. parse_order_text
 * turns the text into keys, needs_client_order decides from the row count and those keys whether
 * sorting is needed, and order_rows applies them, with compare_json_values ranking the values. The
 * remaining tests cover the helpers that drop repeated rows, list object entries in byte order and
 * write a value as compact text. Most tests are tables of input and expected result, and the
 * failing row is streamed into the message.
 */
#include "base/row_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvane {
namespace {

using json = nlohmann::json;

// Turns the result into a word, so that a failed check prints something readable and the tables
// can hold plain text.
std::string ordering_name(std::strong_ordering o) {
    if (o < 0) return "less";
    if (o > 0) return "greater";
    return "equal";
}

TEST(RowOrder, OrderTextGivesKeys) {
    struct Row {
        const char* text;
        std::vector<OrderKey> keys;
    };
    // The two flags of a key are descending and empty values first. Without a third word the
    // second flag follows the first: descending puts empties first, ascending last. Any third word
    // other than "nullsfirst" clears it, even an empty one, as "a.desc." shows.
    const Row rows[] = {
        {"priority.asc,created_at.asc", {{"priority", false, false}, {"created_at", false, false}}},
        {"updated_at.desc", {{"updated_at", true, true}}},
        {"sort_order.asc.nullsfirst", {{"sort_order", false, true}}},
        {"sort_order.desc.nullslast", {{"sort_order", true, false}}},
        {"name", {{"name", false, false}}},
        {"  a.desc , ,b ,", {{"a", true, true}, {"b", false, false}}},
        // Unicode white space (ideographic space, no-break space) is trimmed too.
        {"\u3000a.desc\u00a0", {{"a", true, true}}},
        // Only the exact words count.
        {"a.DESC", {{"a", false, false}}},
        {"a.descending", {{"a", false, false}}},
        {"a.asc.NULLSFIRST", {{"a", false, false}}},
        {"a.desc.nullsfirst.more.parts", {{"a", true, true}}},
        {"a..nullsfirst", {{"a", false, true}}},
        {"a.desc.", {{"a", true, false}}},
        {"", {}},
        {" , ,", {}},
    };
    for (const Row& row : rows) EXPECT_EQ(parse_order_text(row.text), row.keys) << row.text;
}

TEST(RowOrder, QueryOrderNeedsClientSortOnlyBeyondTheGatewaysOrder) {
    struct Row {
        std::size_t rows;
        const char* order;
        bool resort;
    };
    // A sort is needed only with at least two rows and either several keys or a placement of empty
    // values that differs from the direction's default. So "sort_order.desc.nullslast" needs one
    // for five rows, while two keys with a single row do not.
    const Row rows[] = {
        {5, "updated_at.desc", false},
        {5, "sort_order.asc", false},
        {5, "received_at.desc,id.desc", true},
        {5, "sort_order.asc.nullsfirst", true},
        {5, "sort_order.desc.nullslast", true},
        {5, "", false},
        {1, "received_at.desc,id.desc", false},
        {0, "a.asc.nullsfirst", false},
        {2, "a,b", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(needs_client_order(row.rows, parse_order_text(row.order)), row.resort)
            << row.rows << " rows, " << row.order;
    }
}

TEST(RowOrder, CompareJsonValues) {
    // From here on a double cannot hold every integer: 2^53 + 1 rounds to 2^53, so a comparison by
    // way of double would call the two equal.
    constexpr std::uint64_t two_53 = std::uint64_t{1} << 53;
    constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        json a;
        json b;
        const char* expected;
    };
    // NaN ranks above the numbers it is paired with, which gives it a fixed place in a sort.
    // Arrays compare by their text and not by element: in [1,10] and [1,2] the first difference is
    // '1' against '2', so [1,10] is less. A string's text opens with a quote, a lower byte than
    // the minus sign or a digit.
    const Row rows[] = {
        {false, true, "less"},
        {true, true, "equal"},
        {1, 2, "less"},
        {json(2), 1.5, "greater"},
        {json(1), 1.0, "equal"},
        {json(-1), json(0u), "less"},
        // Integers beyond 2^53 keep their exact value, in both stored forms.
        {json(two_53), json(two_53 + 1), "less"},
        {json(static_cast<std::int64_t>(two_53)), json(static_cast<std::int64_t>(two_53 + 1)),
         "less"},
        {json(static_cast<std::int64_t>(two_53 + 1)), json(two_53), "greater"},
        {json(std::int64_t{-1}), json(u64_max), "less"},
        {json(i64_max), json(static_cast<std::uint64_t>(i64_max) + 1), "less"},
        {json(static_cast<std::uint64_t>(i64_max)), json(i64_max), "equal"},
        {json(std::numeric_limits<std::int64_t>::min()), json(std::uint64_t{0}), "less"},
        // Integer against double: exact, not through a rounded conversion.
        {json(two_53 + 1), json(9007199254740992.0), "greater"},
        {json(static_cast<std::int64_t>(two_53 + 1)), json(9007199254740992.0), "greater"},
        {json(9007199254740992.0), json(two_53), "equal"},
        {json(u64_max), json(18446744073709551616.0), "less"},
        {json(std::numeric_limits<std::int64_t>::min()), json(-9223372036854775808.0), "equal"},
        {json(std::numeric_limits<std::int64_t>::min()), json(-1e19), "greater"},
        {json(0), json(0.5), "less"},
        {json(0), json(-0.5), "greater"},
        {json(-1), json(-0.5), "less"},
        {json(-0.0), json(0), "equal"},
        {json(1e300), json(u64_max), "greater"},
        {json(std::numeric_limits<double>::quiet_NaN()), json(u64_max), "greater"},
        {json(std::numeric_limits<double>::quiet_NaN()), json(1e300), "greater"},
        // Strings: bytes, a prefix first.
        {"a", "b", "less"},
        {"a", "ab", "less"},
        {"", "a", "less"},
        {"z", "\u00e9", "less"},
        {"10", "9", "less"},
        {json(10), json(9), "greater"},
        // Different kinds: compact texts, so every string sorts before every number.
        {"z", 0, "less"},
        {"z", -5, "less"},
        {false, nullptr, "less"},
        {json::array({1, 10}), json::array({1, 2}), "less"},
        {json{{"b", 1}}, json{{"a", 2}}, "greater"},
        {json::array({1, 2}), json::array({1, 2}), "equal"},
    };
    // Each pair is compared both ways round; 0 <=> result swaps less and greater and leaves equal
    // as it is.
    for (const Row& row : rows) {
        EXPECT_EQ(ordering_name(compare_json_values(row.a, row.b)), row.expected)
            << row.a.dump() << " vs " << row.b.dump();
        // The comparison must be antisymmetric for a sort to rely on it.
        EXPECT_EQ(ordering_name(compare_json_values(row.b, row.a)),
                  ordering_name(0 <=> compare_json_values(row.a, row.b)))
            << row.b.dump() << " vs " << row.a.dump();
    }
}

// Reduces rows to short labels for comparing order. A row that is not an object is shown as its
// JSON text, so a string keeps its quotes in the expected lists.
std::vector<std::string> tags(const std::vector<json>& rows) {
    std::vector<std::string> out;
    for (const json& row : rows)
        out.push_back(row.is_object() ? row.value("tag", "?") : row.dump());
    return out;
}

TEST(RowOrder, EmptyValuesFollowTheNullsFlagNotTheDirection) {
    // A null value and a missing member count as equally empty, so "null" stays ahead of "missing"
    // in every case, as in the input.
    const std::vector<json> rows = {
        {{"tag", "two"}, {"v", 2}},
        {{"tag", "null"}, {"v", nullptr}},
        {{"tag", "missing"}},
        {{"tag", "one"}, {"v", 1}},
    };
    struct Row {
        const char* order;
        std::vector<std::string> expected;
    };
    // Direction reverses only the real values. Under v.desc the empties lead because that is the
    // default for descending, and an empty order text leaves the rows as they came.
    const Row cases[] = {
        {"v.asc", {"one", "two", "null", "missing"}},
        {"v.desc", {"null", "missing", "two", "one"}},
        {"v.asc.nullsfirst", {"null", "missing", "one", "two"}},
        {"v.desc.nullslast", {"two", "one", "null", "missing"}},
        {"", {"two", "null", "missing", "one"}},
    };
    for (const Row& c : cases)
        EXPECT_EQ(tags(order_rows(rows, parse_order_text(c.order))), c.expected) << c.order;
}

TEST(RowOrder, LaterKeysBreakTiesAndEqualRowsKeepTheirOrder) {
    const std::vector<json> rows = {
        {{"tag", "a"}, {"received_at", "2025-01-01"}, {"id", "1"}},
        {{"tag", "b"}, {"received_at", "2025-01-02"}, {"id", "2"}},
        {{"tag", "c"}, {"received_at", "2025-01-01"}, {"id", "3"}},
        {{"tag", "d"}, {"received_at", "2025-01-02"}, {"id", "2"}},
        json("not an object"),
    };
    // The string row has no received_at, so it counts as empty and leads under desc. Rows b and d
    // tie on both keys and keep their input order; c and a share a date, and id 3 goes before id
    // 1.
    EXPECT_EQ(tags(order_rows(rows, parse_order_text("received_at.desc,id.desc"))),
              (std::vector<std::string>{"\"not an object\"", "b", "d", "c", "a"}));
    // With one key, a and c tie, as do b and d, and each pair stays in input order; the empty row
    // now goes last.
    EXPECT_EQ(tags(order_rows(rows, parse_order_text("received_at.asc"))),
              (std::vector<std::string>{"a", "c", "b", "d", "\"not an object\""}));
}

TEST(RowOrder, MixedKindsAndBigIdsSortByValue) {
    const std::vector<json> rows = {
        {{"tag", "ten"}, {"v", 10}},        {{"tag", "big+1"}, {"v", (std::uint64_t{1} << 53) + 1}},
        {{"tag", "nine-text"}, {"v", "9"}}, {{"tag", "big"}, {"v", std::uint64_t{1} << 53}},
        {{"tag", "nine"}, {"v", 9}},        {{"tag", "ten-text"}, {"v", "10"}},
    };
    // Texts come before numbers, and among themselves go by bytes, so "10" precedes "9"; the
    // numbers go by value, so 9 precedes 10. The two big ids differ by one and must not collapse
    // into a tie.
    EXPECT_EQ(tags(order_rows(rows, parse_order_text("v"))),
              (std::vector<std::string>{"ten-text", "nine-text", "nine", "ten", "big", "big+1"}));
}

TEST(RowOrder, PickKeepsTheFirstRowPerKey) {
    const std::vector<json> rows = {
        {{"email_id", "a"}, {"id", "x"}}, {{"other", 1}},
        {{"email_id", "a"}, {"id", "y"}}, {{"email_id", 5}, {"id", "x"}},
        {{"email_id", "b"}, {"id", 7}},   json(3),
    };
    // Runs either pick function over the rows and returns the indexes it accepted. The picker
    // records keys in `seen`, so each run needs a fresh set.
    const auto run = [&](bool (*pick)(std::unordered_set<std::string>&, const json&)) {
        std::unordered_set<std::string> seen;
        std::vector<int> kept;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (pick(seen, rows[i])) kept.push_back(static_cast<int>(i));
        return kept;
    };
    // Rows without a text key share the empty key: only the first of them stays.
    EXPECT_EQ(run(pick_email_id), (std::vector<int>{0, 1, 4}));
    // By id, row 3 repeats "x". Row 4 has the number 7, which is not text, so it falls under the
    // empty key already taken by row 1, as does the bare number in row 5.
    EXPECT_EQ(run(pick_row_id), (std::vector<int>{0, 1, 2}));
}

TEST(RowOrder, SortedObjectEntriesUseByteOrder) {
    // In bytes, upper case comes before lower case, a prefix before the longer key, and the
    // accented letter last, since its UTF-8 form starts with 0xC3.
    const json object = {{"b", 1}, {"\u00e9", 4}, {"ab", 3}, {"a", 2}, {"Z", 5}};
    std::vector<std::string> keys;
    for (const auto& [key, value] : sorted_object_entries(object)) keys.emplace_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "ab", "b", "\u00e9"}));
    // After "Z" and "a", index 2 is "ab"; the second part of an entry is dereferenced to reach the
    // value.
    EXPECT_EQ(*sorted_object_entries(object)[2].second, json(3));
    // A value that is not an object gives an empty list, so callers can loop over it without
    // checking first.
    EXPECT_TRUE(sorted_object_entries(json::array({1, 2})).empty());
}

TEST(RowOrder, JsonValueToTextIsCompactAndKeyOrdered) {
    struct Row {
        json value;
        const char* text;
    };
    // Keys are ordered at every depth, and non-ASCII letters and slashes are written unescaped. A
    // double keeps its ".0", so 1.0 cannot be mistaken for the integer 1.
    const Row rows[] = {
        {json::parse(R"({"b": [1, {"d": null, "c": "x\"y"}], "a": true, "é": 1.5})"),
         R"({"a":true,"b":[1,{"c":"x\"y","d":null}],"é":1.5})"},
        {json("line\nfeed\u0001/\\"), R"("line\nfeed\u0001/\\")"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(1.0), "1.0"},
        {json::array(), "[]"},
        {json::object(), "{}"},
        // Never fails: invalid UTF-8 inside a string becomes U+FFFD.
        {json(std::string("a\xff")), "\"a\xef\xbf\xbd\""},
    };
    for (const Row& row : rows) EXPECT_EQ(json_value_to_text(row.value), row.text);
}

}  // namespace
}  // namespace corvane

/*
 * Pins the JSON form of a cache entry in both directions. Writing must give exact text, key order
 * included, and reading that text must restore the same fields. Bad input is checked by its exact
 * error message, so the wording is part of what is kept stable.
 */
#include "app/page_cache_entry.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using json = nlohmann::json;

TEST(PageCacheEntry, WrittenWithSixKeysInOrderAndReadBack) {
    const Entry entry{"/api/inbox?page=1", "inbox",           200,
                      "application/json",  R"({"items":[]})", 1735689600123};
    const std::string text = entry_json(entry).dump();
    // The body is a string that happens to hold JSON, so its quotes are escaped and it is not
    // nested as an object. The time does not fit in 32 bits.
    EXPECT_EQ(
        text,
        R"({"path":"/api/inbox?page=1","group":"inbox","status":200,"contentType":"application/json","body":"{\"items\":[]}","at":1735689600123})");
    auto back = read_json_text<Entry>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, entry.path);
    EXPECT_EQ(back->group, entry.group);
    EXPECT_EQ(back->status, entry.status);
    EXPECT_EQ(back->content_type, entry.content_type);
    EXPECT_EQ(back->body, entry.body);
    EXPECT_EQ(back->at, entry.at);
}

TEST(PageCacheEntry, ReadFailures) {
    struct Row {
        json value;
        const char* outcome;
    };
    // The valid base for the rows below; an empty body and a negative time are accepted.
    const json good = json::parse(
        R"({"path": "/api/x", "group": "g", "status": 200, "contentType": "t", "body": "", "at": -1})");
    // Changes one key in a copy, so a failing row has a single cause and the base stays intact for
    // the next.
    const auto with = [&](const char* key, json v) {
        json copy = good;
        copy[key] = std::move(v);
        return copy;
    };
    json without_group = good;
    without_group.erase("group");
    // Status is bounded by 16 unsigned bits, hence 65535 against 65536. An array is read by
    // position in the order the keys are written, and must have all six elements.
    const Row rows[] = {
        {good, "read"},
        {with("status", 65535), "read"},
        {with("status", 65536), "invalid value: integer `65536`, expected u16"},
        {with("status", -1), "invalid value: integer `-1`, expected u16"},
        {with("at", 1.5), "invalid type: floating point `1.5`, expected i64"},
        {with("body", nullptr), "invalid type: null, expected a string"},
        {without_group, "missing field `group`"},
        {json::array({"/api/x", "g", 200, "t", "b", 0}), "read"},
        {json::array({"/api/x", "g", 200, "t", "b"}),
         "invalid length 5, expected struct Entry with 6 elements"},
        {json(nullptr), "invalid type: null, expected struct Entry"},
    };
    for (const Row& row : rows) {
        auto r = read_json<Entry>(row.value);
        EXPECT_EQ(r ? "read" : r.error().message, row.outcome) << row.value;
    }
}

}  // namespace
}  // namespace corvane

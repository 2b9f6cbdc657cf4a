// The screen between tracked properties and the queue: keys, depth, text lengths, markup and SQL
// patterns, e-mail and IPv4 addresses, arrays, the dropped-key log line and the size limit.

#include "analytics/property_screen.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

struct Screened {
    json kept;
    DroppedKeys dropped;
};

std::string repeat(std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

Screened screen(const json& properties) {
    Screened out;
    out.kept = screen_property_keys(properties, 1, out.dropped);
    return out;
}

TEST(PropertyScreen, KeysMatchTheDenyListOnlyWhole) {
    auto out = screen({{"Subject", "x"}, {"EMAIL", "x"}, {"Access_Token", "x"}, {"subject_line", "x"},
                       {"emails", "x"}, {"user_email", "x"}, {"Raw_IP", 1}, {"ÄTTACHMENT", "x"}});
    EXPECT_EQ(out.kept, (json{{"subject_line", "x"}, {"emails", "x"}, {"user_email", "x"},
                              {"ÄTTACHMENT", "x"}}));
    // Byte order of the keys: upper case sorts first.
    EXPECT_EQ(out.dropped, (DroppedKeys{"Access_Token", "EMAIL", "Raw_IP", "Subject"}));
}

TEST(PropertyScreen, TextValues) {
    struct Row {
        std::string key;
        std::string text;
        bool kept;
    };
    const Row rows[] = {
        {"email_domain", "example.com", true},
        {"email_domain", "a@b.com", true},  // domains skip the address checks
        {"_domain", "a@b.com", true},       // seven bytes is long enough
        {"domain", "example.com", true},
        {"domain", "a@b.com", false},
        {"note", "write to ann@example.org today", false},
        {"note", "ann@example", true},
        {"note", "@ann.example", true},  // a word beginning with the at sign
        {"note", "x @ann.example", true},
        {"note", "a@b@c.d", false},
        {"note", "wide\u3000ann@example.org", false},
        {"note", "server 10.0.0.1 down", false},
        {"note", "10.0.0.1", false},
        {"note", "255.255.255.255", false},
        {"note", "version 1.2.3", true},
        {"note", "x999.1.1.1", true},
        {"note", "010.0.0.1", true},
        {"note", "256.1.1.1", true},
        {"note", "1.2.3.4.5", true},
        {"note", "a1.2.3.4b", false},
        {"note", "<IMG src=x>", false},
        {"note", "<script>", false},
        {"note", "<iframe", false},
        {"note", "x onerror=y", false},
        {"note", "DATA:/x", false},
        {"note", "file:/etc", false},
        {"note", "1 UNION SELECT 2", false},
        {"note", "union  select", true},
        {"note", repeat("中", 4096), true},
    };
    for (const Row& row : rows) {
        auto out = screen({{row.key, row.text}});
        EXPECT_EQ(out.kept.contains(row.key), row.kept) << row.key << " " << row.text;
        EXPECT_EQ(out.dropped.empty(), row.kept) << row.text;
    }
    EXPECT_EQ(screen({{"note", repeat("中", 4097)}}).dropped, DroppedKeys{"note"});
    // The limit counts characters, not bytes: 4096 bytes of ASCII plus one.
    EXPECT_EQ(screen({{"note", std::string(4097, 'a')}}).dropped, DroppedKeys{"note"});
}

TEST(PropertyScreen, ArraysAndDepth) {
    json numbers = json::array();
    for (int i = 0; i < 150; ++i) numbers.push_back(i);
    auto out = screen({{"list", numbers}, {"items", json::array({"ann@example.org", 1})}});
    EXPECT_EQ(out.kept["list"].size(), 100u);
    EXPECT_EQ(out.kept["list"][99], 99);
    EXPECT_EQ(out.kept["items"], json::array({1}));
    EXPECT_EQ(out.dropped, DroppedKeys{"items"});

    out = screen(json::parse(R"({"a":{"b":{"c":{"d":{"e":{"f":1}}}}}})"));
    EXPECT_EQ(out.kept, json::parse(R"({"a":{"b":{"c":{"d":{"e":{}}}}}})"));
    EXPECT_EQ(out.dropped, DroppedKeys{"f"});

    // Nested arrays: `d` is at depth 4, its elements at 5, and the inner array's elements at 6.
    out = screen(json::parse(R"({"a":{"b":{"c":{"d":[1,[2]]}}}})"));
    EXPECT_EQ(out.kept, json::parse(R"({"a":{"b":{"c":{"d":[1,[]]}}}})"));
    EXPECT_EQ(out.dropped, DroppedKeys{"d"});

    // Nested objects are screened key by key, in place in the order.
    out = screen(json::parse(R"({"a":{"token":"x","z":1},"b":{"html":"y"}})"));
    EXPECT_EQ(out.kept, json::parse(R"({"a":{"z":1},"b":{}})"));
    EXPECT_EQ(out.dropped, (DroppedKeys{"token", "html"}));
}

TEST(PropertyScreen, OneLogLineNamingTheFirstFive) {
    test_support::LogCapture log;
    json kept = screen_event_properties({{"body", 1}, {"cookie", 1}, {"email", 1}, {"html", 1},
                                         {"ip", 1}, {"password", 1}, {"token", 1}, {"ok", true}});
    EXPECT_EQ(kept, (json{{"ok", true}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[ANALYTICS] 丢弃不合规的属性键：body、cookie、email、html、ip"}));
}

TEST(PropertyScreen, PropertiesPastTheSizeLimitBecomeEmpty) {
    // One text that long is removed by the character limit, so the bytes are spread over keys.
    auto spread = [](std::size_t total) {
        json object = json::object();
        std::size_t used = 2;  // {}
        for (int i = 0; used < total; ++i) {
            std::string key = "k" + std::to_string(1000 + i);
            std::size_t room = total - used - (i > 0 ? 1 : 0) - key.size() - 5;
            std::string text(std::min<std::size_t>(room, 4000), 'x');
            object[key] = text;
            used += (i > 0 ? 1 : 0) + key.size() + 5 + text.size();
        }
        return object;
    };
    json fits = spread(kMaxPropertiesBytes);
    json too_big = spread(kMaxPropertiesBytes + 1);
    ASSERT_EQ(fits.dump().size(), kMaxPropertiesBytes);
    ASSERT_EQ(too_big.dump().size(), kMaxPropertiesBytes + 1);
    test_support::LogCapture log;
    EXPECT_EQ(screen_event_properties(fits), fits);
    EXPECT_EQ(screen_event_properties(too_big), json::object());
    EXPECT_TRUE(log.contains("[ANALYTICS] 属性超过 16384 字节，整体丢弃"));
}

}  // namespace
}  // namespace corvane

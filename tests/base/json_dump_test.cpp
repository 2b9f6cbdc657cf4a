// The compact JSON text written into one reserved buffer is the text the library's own dump gives,
// for every kind of value, escapes and invalid UTF-8 included.
#include "base/json_dump.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;

TEST(JsonDump, MatchesTheLibrarysCompactText) {
    const json values[] = {
        nullptr,
        true,
        -12,
        std::uint64_t(18'446'744'073'709'551'615u),
        -1.5e300,
        "",
        std::string("quote \" back \\ nl \n nul \0 bell \x07 é 中", 30),
        std::string("bad \xff\xfe utf-8"),
        // Every byte the writer escapes, and the ones next to them it leaves alone.
        [] {
            std::string all;
            for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
            return all;
        }(),
        // Texts plain but for one byte, so that the writer's whole-text shortcut for plain
        // ASCII must see that one byte.
        "only a quote \" here",
        "only a back \\ slash",
        "only a tab \t here",
        "only a DEL \x7f here",
        std::string("only a nul \0 here", 17),
        "only an \xc3\xa9 here",
        "four bytes \xf0\x9f\x98\x80 and \xf4\x8f\xbf\xbf, two \xc2\xa0 \xdf\xbf",
        // Invalid sequences the library replaces: surrogates, overlong forms, beyond U+10FFFF,
        // cut short, a lone continuation byte, each also at the very end.
        "surrogate \xed\xa0\x80 x",
        "overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf x",
        "beyond \xf4\x90\x80\x80 \xf5\x80\x80\x80 x",
        "cut \xe4\xb8 x \xe4\xb8",
        "lone \x80 x \x80",
        std::string(70'000, 'a') + "\"" + std::string(70'000, 'b') + "\n\x1f" + "中",
        {{"bad key \xff", "v"}, {"ok", "bad value \xc3"}},
        json::array(),
        json::object(),
        {{"b", {1, 2, {{"c", nullptr}}}}, {"a", "x"}, {"\x01key", json::array({json::object()})}},
    };
    for (const json& value : values) {
        const std::string expected = value.dump(-1, ' ', false, json::error_handler_t::replace);
        EXPECT_EQ(dump_json_compact(value), expected);
        if (expected.find('\\') == std::string::npos && expected.find("\xef\xbf\xbd") == std::string::npos) {
            EXPECT_GE(json_text_size_hint(value), expected.size()) << expected;
        }
    }
}

TEST(JsonDump, TheOrderedFormKeepsItsMembersInTheirDeclaredOrder) {
    nlohmann::ordered_json value;
    value["z"] = "last\tfirst";
    value["a"] = {1.25, -3, std::uint64_t(7), false, nullptr};
    value["m"] = {{"y", "\xe4\xb8\xad\"\\"}, {"b", nlohmann::ordered_json::object()}};
    value["bad"] = std::string("\xe4\xb8");
    EXPECT_EQ(dump_json_compact(value),
              value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    EXPECT_EQ(dump_json_compact(value).substr(0, 5), "{\"z\":");
}

TEST(JsonDump, ALargeStringNeedsNoRoomBeyondTheHint) {
    const json value = {{"input", {{"content_base64", std::string(3'000'000, 'A')}}}};
    const std::string text = dump_json_compact(value);
    EXPECT_EQ(text.size(), value.dump().size());
    EXPECT_EQ(json_text_size_hint(value), text.size());
}

// Text written before goes in as it is, where its value stands, and a value and a key appended
// alone read as they do inside a whole value.
TEST(JsonDump, WrittenTextStandsInPlaceAndPiecesMatchTheWholeText) {
    nlohmann::ordered_json value;
    value["a"] = 1;
    value["written"] = written_json(R"({"z":[1,"\u0001"],"a":null})");
    value["after"] = {written_json("[]"), written_json(R"("\u00e9")")};
    const std::string text = dump_json_compact(value);
    EXPECT_EQ(text, R"({"a":1,"written":{"z":[1,"\u0001"],"a":null},"after":[[],"\u00e9"]})");
    EXPECT_EQ(json::parse(text)["written"]["z"][1], "\x01");

    // Any other binary value writes as the library writes it.
    const nlohmann::ordered_json other = nlohmann::ordered_json::binary({1, 2}, 7);
    EXPECT_EQ(dump_json_compact(other), other.dump());

    for (const json& piece : {json("quote \" \x01 \xff"), json({{"k", {1, -2, 0.5}}}), json(nullptr)}) {
        std::string out = "x";
        append_json_compact(out, piece);
        EXPECT_EQ(out, "x" + dump_json_compact(piece));
    }
    for (const std::string key : {"plain", "tab\t \"q\" \x1f", "bad \xc3", "中"}) {
        std::string out;
        append_json_string(out, key);
        EXPECT_EQ(out, dump_json_compact(json(key))) << key;
    }
}

}  // namespace
}  // namespace corvane

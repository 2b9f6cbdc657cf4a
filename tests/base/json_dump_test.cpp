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

TEST(JsonDump, ALargeStringNeedsNoRoomBeyondTheHint) {
    const json value = {{"input", {{"content_base64", std::string(3'000'000, 'A')}}}};
    const std::string text = dump_json_compact(value);
    EXPECT_EQ(text.size(), value.dump().size());
    EXPECT_EQ(json_text_size_hint(value), text.size());
}

}  // namespace
}  // namespace corvane

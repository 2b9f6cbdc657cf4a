#include "base/json_record.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace corvane {
namespace {

using json = nlohmann::json;

// A small record exercising the shared rules apart from any real record's quirks.
struct Probe {
    std::string name;
    std::optional<std::uint32_t> count;
    json extra;

    static const RecordForm<Probe>& json_form() {
        static const RecordForm<Probe> form(
            "Probe", 1,
            {
                field("name", &Probe::name, read_string, Presence::required),
                field("count", &Probe::count, read_optional(read_u32)),
                field("extra", &Probe::extra, read_any),
            });
        return form;
    }
};

struct Holder {
    std::vector<Probe> probes;

    static const RecordForm<Holder>& json_form() {
        static const RecordForm<Holder> form(
            "Holder", 1,
            {field("probes", &Holder::probes, read_array_of(read_nested<Probe>),
                   Presence::required)});
        return form;
    }
};

std::string text_failure(std::string_view text) {
    auto r = read_json_text<Probe>(text);
    return r ? "read" : r.error().full_text();
}

TEST(JsonRecord, ObjectAndArrayForms) {
    struct Row {
        const char* text;
        const char* outcome;
    };
    const Row rows[] = {
        {R"({"name": "a"})", "read"},
        {R"({"name": "a", "count": null, "other": [1, {"x": 2}]})", "read"},
        {R"({"count": 3})", "missing field `name`"},
        {R"({"name": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"name": "a", "count": "3"})", "invalid type: string, expected u32"},
        // A wrong value is reported before a missing required field.
        {R"({"count": true})", "invalid type: boolean `true`, expected u32"},
        {R"(["a"])", "read"},
        {R"(["a", 1, null])", "read"},
        {R"([])", "invalid length 0, expected struct Probe with 3 elements"},
        {R"(["a", 1, null, 4])", "invalid length 4, expected struct Probe with 3 elements"},
        {R"([7])", "invalid type: integer `7`, expected a string"},
        {"null", "invalid type: null, expected struct Probe"},
        {"true", "invalid type: boolean `true`, expected struct Probe"},
        {"-5", "invalid type: integer `-5`, expected struct Probe"},
        {"1.5", "invalid type: floating point `1.5`, expected struct Probe"},
        {R"("secret")", "invalid type: string, expected struct Probe"},
    };
    for (const Row& row : rows) EXPECT_EQ(text_failure(row.text), row.outcome) << row.text;

    auto probe = read_json_text<Probe>(R"(["n", 9])");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->name, "n");
    EXPECT_EQ(probe->count, 9u);
    EXPECT_TRUE(probe->extra.is_null());
}

TEST(JsonRecord, SingularElementInLengthText) {
    struct One {
        std::optional<bool> flag;
        static const RecordForm<One>& json_form() {
            static const RecordForm<One> form(
                "One", 1, {field("flag", &One::flag, read_optional(read_bool))});
            return form;
        }
    };
    ASSERT_FALSE(read_json<One>(json::array()));
    EXPECT_EQ(read_json<One>(json::array()).error().message,
              "invalid length 0, expected struct One with 1 element");
    EXPECT_EQ(read_json<One>(json::array({nullptr, nullptr})).error().message,
              "invalid length 2, expected struct One with 1 element");
}

TEST(JsonRecord, RepeatedMembersFailOnlyForFieldsInText) {
    struct Row {
        const char* text;
        const char* outcome;
    };
    const Row rows[] = {
        {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
        // The repeat is refused even when the first value was of the wrong type.
        {R"({"name": 1, "count": 2, "name": "b"})", "duplicate field `name`"},
        // Members the record ignores, and repeats inside a stored-as-is value, are no concern.
        {R"({"name": "a", "x": 1, "x": 2})", "read"},
        {R"({"name": "a", "extra": {"k": 1, "k": 2}})", "read"},
    };
    for (const Row& row : rows) EXPECT_EQ(text_failure(row.text), row.outcome) << row.text;

    // Nested records see the repeats of their own object.
    auto nested = read_json_text<Holder>(
        R"({"probes": [{"name": "a"}, {"name": "b", "count": 1, "count": 2}]})");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "duplicate field `count`");

    // An already parsed value has kept one value per key, so the repeat cannot be seen there.
    auto parsed = read_json<Probe>(json::parse(R"({"name": "a", "name": "b"})"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "b");
}

TEST(JsonRecord, RepeatedMemberKeepsItsFirstValueAndNoStaleRecord) {
    // The first "junk" object holds a repeated "name"; the later object must not inherit that
    // repeat even if its storage is allocated where the discarded one would have been.
    auto parsed = parse_json_text(
        R"({"junk": {"name": 1, "name": 2}, "junk": 0, "probes": [{"name": "ok"}]})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value["junk"], json({{"name", 1}}));
    auto holder = read_record(JsonIn{parsed->value, &parsed->duplicates}, Holder::json_form());
    ASSERT_TRUE(holder) << holder.error().message;
    EXPECT_EQ(holder->probes.at(0).name, "ok");
    ASSERT_NE(parsed->duplicates.of(parsed->value), nullptr);
    EXPECT_EQ(*parsed->duplicates.of(parsed->value), std::vector<std::string>{"junk"});
    EXPECT_EQ(*parsed->duplicates.of(parsed->value["junk"]), std::vector<std::string>{"name"});
}

TEST(JsonRecord, IntegerReaders) {
    struct Row {
        const char* value;
        const char* u16;
        const char* u32;
        const char* u64;
        const char* i64;
    };
    const Row rows[] = {
        {"5", "5", "5", "5", "5"},
        {"0", "0", "0", "0", "0"},
        {"65535", "65535", "65535", "65535", "65535"},
        {"65536", "invalid value: integer `65536`, expected u16", "65536", "65536", "65536"},
        {"4294967296", "invalid value: integer `4294967296`, expected u16",
         "invalid value: integer `4294967296`, expected u32", "4294967296", "4294967296"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u16",
         "invalid value: integer `18446744073709551615`, expected u32", "18446744073709551615",
         "invalid value: integer `18446744073709551615`, expected i64"},
        {"9223372036854775807", "invalid value: integer `9223372036854775807`, expected u16",
         "invalid value: integer `9223372036854775807`, expected u32", "9223372036854775807",
         "9223372036854775807"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u16",
         "invalid value: integer `-9223372036854775808`, expected u32",
         "invalid value: integer `-9223372036854775808`, expected u64", "-9223372036854775808"},
        {"-5", "invalid value: integer `-5`, expected u16",
         "invalid value: integer `-5`, expected u32", "invalid value: integer `-5`, expected u64",
         "-5"},
        {"5.0", "invalid type: floating point `5.0`, expected u16",
         "invalid type: floating point `5.0`, expected u32",
         "invalid type: floating point `5.0`, expected u64",
         "invalid type: floating point `5.0`, expected i64"},
        {"1e2", "invalid type: floating point `100.0`, expected u16",
         "invalid type: floating point `100.0`, expected u32",
         "invalid type: floating point `100.0`, expected u64",
         "invalid type: floating point `100.0`, expected i64"},
        {"\"5\"", "invalid type: string, expected u16", "invalid type: string, expected u32",
         "invalid type: string, expected u64", "invalid type: string, expected i64"},
        {"null", "invalid type: null, expected u16", "invalid type: null, expected u32",
         "invalid type: null, expected u64", "invalid type: null, expected i64"},
    };
    const auto show = [](const auto& r) { return r ? std::to_string(*r) : r.error().message; };
    for (const Row& row : rows) {
        const json v = json::parse(row.value);
        EXPECT_EQ(show(read_u16(JsonIn{v})), row.u16) << row.value;
        EXPECT_EQ(show(read_u32(JsonIn{v})), row.u32) << row.value;
        EXPECT_EQ(show(read_u64(JsonIn{v})), row.u64) << row.value;
        EXPECT_EQ(show(read_i64(JsonIn{v})), row.i64) << row.value;
    }
    // Values built in code rather than parsed are signed even when not negative.
    const json built = std::int64_t{7};
    EXPECT_EQ(show(read_u32(JsonIn{built})), "7");
}

TEST(JsonRecord, ParseJsonTextBoundsAndErrorTexts) {
    struct Row {
        std::string text;
        const char* outcome;
    };
    const Row rows[] = {
        {" \t\r\n{} \n\t\r", "read"},
        {"{} x", "trailing characters at line 1, column 4"},
        {"{}{}", "trailing characters at line 1, column 3"},
        {"", "invalid JSON at line 1, column 1"},
        {"{\n\"a\": tru}", "invalid JSON at line 2, column 9"},
        {"\"a\xff\"", "invalid JSON at line 1, column 3"},
        {"1e999", "number out of range"},
        {std::string(128, '[') + std::string(128, ']'), "read"},
        {std::string(129, '[') + std::string(129, ']'), "JSON nested more than 128 levels deep"},
        {std::string(200000, '['), "JSON nested more than 128 levels deep"},
    };
    for (const Row& row : rows) {
        auto parsed = parse_json_text(row.text);
        EXPECT_EQ(parsed ? "read" : parsed.error().message, row.outcome) << row.text.substr(0, 40);
    }
    // The failure text never quotes the input: it may be a decrypted password list.
    auto broken = parse_json_text(R"({"candidates": [{"id": "a", "password": "hunter2)");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message.find("hunter2"), std::string::npos) << broken.error().message;
}

// A value with each number's kind spelled out, and each object's repeated members beside it:
// nlohmann's == calls 5 and 5u equal, and a list's digests and texts tell them apart.
std::string typed_reading(const json& value, const DuplicateMembers& duplicates) {
    switch (value.type()) {
        case json::value_t::number_integer: return "i" + value.dump();
        case json::value_t::number_unsigned: return "u" + value.dump();
        case json::value_t::number_float: return "d" + value.dump();
        case json::value_t::array: {
            std::string out = "[";
            for (const json& item : value) out += typed_reading(item, duplicates) + ",";
            return out + "]";
        }
        case json::value_t::object: {
            std::string out = "{";
            if (const auto* repeated = duplicates.of(value))
                for (const std::string& name : *repeated) out += "repeated " + json(name).dump() + ",";
            for (auto it = value.begin(); it != value.end(); ++it)
                out += json(it.key()).dump() + ":" + typed_reading(it.value(), duplicates) + ",";
            return out + "}";
        }
        default: return value.dump();
    }
}

std::string reading_of(const Result<JsonText>& parsed) {
    return parsed ? typed_reading(parsed->value, parsed->duplicates) : "error: " + parsed.error().message;
}

// The simdjson reading gives exactly the nlohmann reading's value, kinds of numbers, repeated
// members and error texts, for every kind of text a gateway reply can be.
TEST(JsonRecord, ParseJsonTextReadsAsNlohmannReads) {
    const std::string big_reply = [] {
        json rows = json::array();
        for (int i = 0; i < 300; ++i)
            rows.push_back({{"id", fmt::format("row-{}", i)}, {"n", i}, {"f", i / 8.0},
                            {"nested", {{"list", {1, -2, "三", nullptr, true}}}}});
        return rows.dump();
    }();
    const std::string texts[] = {
        // valid
        "{}", "[]", "null", "true", "false", "0", "7", "-7", "\"text\"", " \t\r\n[1, 2] \n",
        R"({"b": 1, "a": {"c": [1, {"d": null}]}, "e": "x"})", big_reply,
        // repeated members, at the top, nested, thrice, inside a repeated one, inside arrays
        R"({"a": 1, "a": 2})", R"({"a": 1, "b": 2, "a": 3, "b": 4, "a": 5})",
        R"({"x": {"a": [1], "a": {"q": 1, "q": 2}}, "y": [{"k": 1, "k": 1}]})",
        R"([{"id": "1", "id": "2"}, {"id": "3"}])", R"({"a": {"b": 1, "b": 2}, "a": 3})",
        // invalid
        "", " ", "{", "[1,]", "{\"a\" 1}", "{} x", "{}{}", "[1] \f", "[1]\v", std::string("[1]\0", 4), "tru", "nul",
        "\"a\x01\"", "\"a\tb\"", "\"a\xff\"", "\"\xed\xa0\x80\"", "\"\xc0\xaf\"", "\xEF\xBB\xBF[1]",
        "'a'", "[01]", "[1.]", "[.5]", "[+1]", "{\"a\":1,}", "[\"\\x\"]", "\"unterminated",
        // deep
        std::string(128, '[') + std::string(128, ']'), std::string(129, '[') + std::string(129, ']'),
        std::string(127, '[') + "{\"a\": 1, \"a\": [[]]}" + std::string(127, ']'),
        "{\"a\": 1, \"a\": " + std::string(130, '[') + std::string(130, ']') + "}",
        std::string(200000, '['), std::string(1500, '[') + std::string(1500, ']'),
        // big and odd numbers
        "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "1e999", "-1e999", "1e-400", "4.9e-324",
        "1.7976931348623157e308", "1E2", "1e+2", "0.1", "-0", "[-0]", "-0.0", "[-0e0]", "{\"a\":-0}",
        "\"-0\"", "[ -0]", "[1,-0]", "{\"a\": -0 }", "\t-0", "[\"a-0\", -0]", "[\"x-0f\", 1]",
        "123456789012345678901234567890", "[2026-01-01]",
        // unicode escapes
        R"("\u0041\u00e9\u4e09")", R"("\ud83d\ude00")", R"("\u0000")", R"("\ud800")", R"("\udc00")",
        R"("\ud800\u0041")", R"("\uZZZZ")", R"("\u12")", "\"\xe4\xb8\x89\"", R"({"\u0061": 1, "a": 2})",
        // wrong types as the readers see them: parse the same, whatever a record then says
        R"({"name": 5, "count": "x", "extra": [true]})", R"([1, "a", null, {}, []])",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(reading_of(parse_json_text(text)), reading_of(parse_json_text_by_nlohmann(text)))
            << json(text.substr(0, 60)).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    // A record read through either reading fails alike.
    for (std::string_view text : {R"({"name": "a", "name": "b"})", R"({"name": 5})", R"({"count": 1})",
                                  R"(["a", 4294967296])", R"({"name": "a", "count": -1})"}) {
        auto fast = parse_json_text(text);
        auto slow = parse_json_text_by_nlohmann(text);
        ASSERT_TRUE(fast && slow) << text;
        auto a = read_record(JsonIn{fast->value, &fast->duplicates}, Probe::json_form());
        auto b = read_record(JsonIn{slow->value, &slow->duplicates}, Probe::json_form());
        EXPECT_EQ(a ? "read" : a.error().full_text(), b ? "read" : b.error().full_text()) << text;
    }
}

// A row member read by its caller: the rows are those `parse_json_text` gives, the member's value
// as `build` builds it and in its place what `read` answers; equal content encodings only for
// equal values, and failures as without the reading.
TEST(JsonRecord, ParseJsonTextWithARowMemberReading) {
    std::vector<std::string> contents;
    const RowMemberReading as_built{"d", [&](std::string_view content, const std::function<json()>& build) {
                                        contents.emplace_back(content);
                                        // A reading may parse a text of its own meanwhile.
                                        EXPECT_TRUE(parse_json_text(R"([{"d": [1, 2, {"e": "x"}]}, 3])"));
                                        return build();
                                    }};
    const std::string texts[] = {
        R"([{"id": 1, "d": {"b": [1, -2, 2.5, "三", null, true, false], "a": {}}}, {"id": 2}, 5, {"d": null}])",
        R"({"id": 1, "d": [{"x": 1}, []]})", R"({"d": 1, "d": 2})",
        R"([{"d": {"a": 1}, "e": [1, 2, 3]}, {"d": [4, {"b": 5}], "e": "x"}, {"e": {"f": null}}])", R"([[{"d": 1}]])", R"({"d": {"a": -0}})",
        R"([{"d": 18446744073709551615}, {"d": -9223372036854775808}])", "[1, 2]", "null", "[]",
        R"({"d": )" + std::string(127, '[') + std::string(127, ']') + "}",
        R"([{"d": )" + std::string(127, '[') + std::string(127, ']') + "}]",
        R"([{"e": )" + std::string(127, '[') + std::string(127, ']') + "}]", R"([{"d": 1,}])",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(reading_of(parse_json_text(text, as_built)), reading_of(parse_json_text(text))) << text.substr(0, 60);
    }
    auto marked = parse_json_text(R"([{"id": 1, "d": {"a": 1}}, {"d": [2], "id": 2}, {"id": 3}])",
                                  RowMemberReading{"d", [](std::string_view, const std::function<json()>&) {
                                                       return json("read");
                                                   }});
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->value, json::parse(R"([{"id": 1, "d": "read"}, {"d": "read", "id": 2}, {"id": 3}])"));

    auto encoding = [&](const std::string& member) {
        contents.clear();
        EXPECT_TRUE(parse_json_text("[{\"d\": " + member + "}]", as_built)) << member;
        return contents.size() == 1 ? contents[0] : "none";
    };
    const std::string different[] = {"5", "5.0", "-5", "\"5\"", "[5]", "{\"a\": 5}", "{\"b\": 5}", "{\"a\": \"5\"}",
                                     "[5, 5]", "[[5]]", "{}", "[]", "null", "true", "false", "\"\"", "{\"a\": 5, \"b\": 5}",
                                     "-0", "0", "18446744073709551615", "[\"a\", \"b\"]", "[\"ab\"]", "[\"a\", \"\"]"};
    std::set<std::string> seen;
    for (const std::string& member : different) EXPECT_TRUE(seen.insert(encoding(member)).second) << member;
    // A repeated member is left out, as the parsed value leaves it out.
    EXPECT_EQ(encoding(R"({"a": 5, "a": 6})"), encoding(R"({"a": 5})"));
}

}  // namespace
}  // namespace corvane

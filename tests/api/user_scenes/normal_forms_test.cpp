// The store of definition readings: every content is read once and its reading reused, no two
// different contents ever share a reading (whatever their types or where their texts break), a
// reading that gives the value itself comes back in the reader's order, the second reading is
// read(read(value)), and the store keeps to its bound. Each test reads through a reader of its
// own name, so no reading of another test or of the scene code is ever met.
#include "api/user_scenes/normal_forms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.h"

namespace corvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The value's exact form: its JSON text with every number's type spelled out.
std::string typed_text(const json& value) {
    using Type = json::value_t;
    switch (value.type()) {
        case Type::number_integer: return "i" + value.dump();
        case Type::number_unsigned: return "u" + value.dump();
        case Type::number_float: return "f" + value.dump();
        case Type::array: {
            std::string out = "[";
            for (const json& item : value) out += typed_text(item) + ",";
            return out + "]";
        }
        case Type::object: {
            std::string out = "{";
            for (auto it = value.begin(); it != value.end(); ++it) out += json(it.key()).dump() + ":" + typed_text(it.value()) + ",";
            return out + "}";
        }
        default: return value.dump();
    }
}

struct CountingReader {
    std::string name = "test reader " + new_uuid_v4();
    std::atomic<int> reads{0};
    DefinitionReading reading() {
        return {name,
                [this](const json& value) {
                    ++reads;
                    return ordered_json{{"read", typed_text(value)}};
                },
                [](const json& value) { return ordered_json(value); }};
    }
};

TEST(DefinitionReadings, EachContentIsReadOnceAndNeverMeetsAnother) {
    // Pairs that a careless key would confuse: number types, a text and what it spells, texts
    // that break at another place, a key and a value that trade bytes, lists and objects.
    const std::vector<json> values = {
        json(1), json(1u), json(1.0), json(-0.0), json(0.0), json("1"), json(true), json("true"),
        json(nullptr), json("null"), json::array(), json::object(), json::array({json::array()}),
        json{{"a", "bc"}}, json{{"ab", "c"}}, json::array({"ab", "c"}), json::array({"a", "bc"}),
        json::array({"abc"}), json{{"a", json::array({"b"})}}, json{{"a", "b"}},
        json{{"domains", {"a.example.com"}}}, json{{"domains", {"b.example.com"}}},
        json{{"domains", {"a.example.com", "b.example.com"}}}, json{{"domains", {"a.example.com"}}, {"x", nullptr}},
        json(std::string("a\0b", 3)), json(std::string("a\0c", 3)), json::binary({1, 2}), json::binary({1, 2}, 7),
    };
    CountingReader counting;
    const DefinitionReading reading = counting.reading();
    for (int round = 0; round < 2; ++round) {
        for (const json& value : values) {
            EXPECT_EQ(kept_reading(reading, value), (ordered_json{{"read", typed_text(value)}}))
                << "round " << round << ": " << typed_text(value);
        }
        EXPECT_EQ(counting.reads.load(), static_cast<int>(values.size())) << "round " << round;
    }
    // Another reader's name never meets these readings.
    CountingReader other;
    EXPECT_EQ(kept_reading(other.reading(), values[0]), (ordered_json{{"read", typed_text(values[0])}}));
    EXPECT_EQ(other.reads.load(), 1);
}

TEST(DefinitionReadings, AValueReadAsItselfComesBackInTheReadersOrderAndEditsReadAfresh) {
    std::atomic<int> reads{0};
    const std::string name = "test reader " + new_uuid_v4();
    // Reads an object as itself with "z" first; a member "drop" is left out.
    auto in_order = [](const json& value) {
        ordered_json out = ordered_json::object();
        if (!value.is_object()) return ordered_json(value);
        if (value.contains("z")) out["z"] = ordered_json(value["z"]);
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key() != "z") out[it.key()] = ordered_json(it.value());
        return out;
    };
    const DefinitionReading reading{name,
                                    [&](const json& value) {
                                        ++reads;
                                        ordered_json out = in_order(value);
                                        if (out.is_object()) out.erase("drop");
                                        return out;
                                    },
                                    in_order};
    const json plain = {{"a", 1}, {"z", "last"}};
    const json dropped = {{"a", 1}, {"drop", true}, {"z", "last"}};
    for (int round = 0; round < 2; ++round) {
        const ordered_json read_plain = kept_reading(reading, plain);
        EXPECT_EQ(read_plain.dump(), R"({"z":"last","a":1})") << round;
        EXPECT_EQ(kept_reading(reading, dropped).dump(), R"({"z":"last","a":1})") << round;
        EXPECT_EQ(reads.load(), 2) << round;
    }
    // The same members with one text changed, and with a number of another type.
    EXPECT_EQ(kept_reading(reading, json{{"a", 1}, {"z", "lasT"}}).dump(), R"({"z":"lasT","a":1})");
    EXPECT_EQ(kept_reading(reading, json{{"a", 1.0}, {"z", "last"}}).dump(), R"({"z":"last","a":1.0})");
    EXPECT_EQ(reads.load(), 4);
}

TEST(DefinitionReadings, TheSecondReadingIsTheReadingOfTheFirst) {
    std::atomic<int> reads{0};
    // Each reading adds one to "n": two readings add two.
    const DefinitionReading reading{"test reader " + new_uuid_v4(),
                                    [&](const json& value) {
                                        ++reads;
                                        return ordered_json{{"n", value.value("n", 0) + 1}};
                                    },
                                    [](const json& value) { return ordered_json(value); }};
    const json value = {{"n", 40}};
    EXPECT_EQ(kept_reading_twice(reading, value), (ordered_json{{"n", 42}}));
    EXPECT_EQ(reads.load(), 2);
    EXPECT_EQ(kept_reading(reading, value), (ordered_json{{"n", 41}})) << "the first reading was kept with it";
    EXPECT_EQ(kept_reading_twice(reading, value), (ordered_json{{"n", 42}}));
    EXPECT_EQ(reads.load(), 2);
    // A first reading kept alone gets its second one added.
    const json other = {{"n", 7}};
    EXPECT_EQ(kept_reading(reading, other), (ordered_json{{"n", 8}}));
    EXPECT_EQ(kept_reading_twice(reading, other), (ordered_json{{"n", 9}}));
    EXPECT_EQ(reads.load(), 4);
}

TEST(DefinitionReadings, TheStoreKeepsToItsBoundAndServesThreadsAtOnce) {
    std::atomic<int> reads{0};
    const DefinitionReading reading{"test reader " + new_uuid_v4(),
                                    [&](const json& value) {
                                        ++reads;
                                        return ordered_json{{"copy", std::string(64 * 1024, 'x')},
                                                            {"of", typed_text(value)}};
                                    },
                                    [](const json& value) { return ordered_json(value); }};
    // Twice the bound of 64 KB readings: the oldest go, the store stays within its bound.
    const int count = static_cast<int>(2 * kNormalFormStoreBytes / (64 * 1024));
    for (int i = 0; i < count; ++i) ASSERT_EQ(kept_reading(reading, json(i))["of"], typed_text(json(i)));
    EXPECT_LE(normal_form_store_figures().estimated_bytes, kNormalFormStoreBytes);
    EXPECT_EQ(reads.load(), count);
    EXPECT_EQ(kept_reading(reading, json(count - 1))["of"], typed_text(json(count - 1)));
    EXPECT_EQ(reads.load(), count) << "the newest stayed";
    EXPECT_EQ(kept_reading(reading, json(0))["of"], typed_text(json(0)));
    EXPECT_EQ(reads.load(), count + 1) << "the oldest went";

    // Eight threads reading the same twenty values: every answer its own value's.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const int i = (round * 7 + t) % 20;
                const json value = {{"thread value", i}};
                if (kept_reading(reading, value)["of"] != typed_text(value)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace corvane

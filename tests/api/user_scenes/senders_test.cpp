// The sender list and sample ids a drafted definition carries, from sample mails and typed texts.
#include <gtest/gtest.h>

#include "api/user_scenes/senders.h"

namespace corvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Runs the two functions that turn mail senders into a scene's sender list. parse_sender_texts
// gives one pair per typed text: the trimmed text stays whole as the address, and a name comes out
// only when a usable one stands before the last angle bracket. attach_scene_senders takes the
// definition, the sample mails and the typed texts, and returns a copy with senders and
// sampleEmailIds rebuilt from them.
TEST(SceneSenders, TypedTextsGiveTheirDisplayNames) {
    struct Row {
        std::string text;
        std::string address;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"  Ann Lee <ann@x.com> ", "Ann Lee <ann@x.com>", "Ann Lee"},
        {"\"Ann Lee\" <ann@x.com>", "\"Ann Lee\" <ann@x.com>", "Ann Lee"},
        {"\"A <b>\" <a@x.com>", "\"A <b>\" <a@x.com>", "A <b>"},
        {"A <b> <c@x.com>", "A <b> <c@x.com>", "A <b>"},
        {"\"Smith <Co>\" <s@x.com>", "\"Smith <Co>\" <s@x.com>", "Smith <Co>"},
        {"<ann@x.com>", "<ann@x.com>", std::nullopt},
        {"ann@x.com", "ann@x.com", std::nullopt},
        {"Ann ann@x.com", "Ann ann@x.com", std::nullopt},
        {"\"\" <ann@x.com>", "\"\" <ann@x.com>", std::nullopt},
        {"\"Two\nlines\" <ann@x.com>", "\"Two\nlines\" <ann@x.com>", "\"Two\nlines\""},
        {"", "", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto pairs = parse_sender_texts({row.text});
        // Even an empty text yields a pair, with an empty address, and the assert guards the
        // indexing below.
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].address, row.address) << row.text;
        EXPECT_EQ(pairs[0].name, row.name) << row.text;
    }
}

TEST(SceneSenders, AttachReplacesSendersAndSampleIds) {
    // Only the first sample leaves a trace: the second has a numeric id and a sender that is not
    // taken over, the third has no id and a null sender.
    const std::vector<json> samples = {
        {{"id", "m1"}, {"sender_address", "Bob@Shop.example"}, {"sender_name", "Bob"}},
        {{"id", 7}, {"sender_address", "friend@gmail.com"}},
        {{"sender_address", nullptr}},
    };
    const ordered_json definition = {{"domains", {"shop.example"}},
                                     {"senders", {{{"address", "old@shop.example"}}}},
                                     {"sampleEmailIds", {"old"}}};
    const ordered_json attached = attach_scene_senders(definition, samples, {"\"Team\" <team@shop.example>"});
    // Sample senders come first and in lower case. Here the typed text is reduced to the bare
    // address in its brackets, unlike the parse above.
    EXPECT_EQ(attached["senders"], ordered_json({{{"address", "bob@shop.example"}, {"name", "Bob"}},
                                                 {{"address", "team@shop.example"}, {"name", "Team"}}}));
    EXPECT_EQ(attached["sampleEmailIds"], ordered_json({"m1"}));
    EXPECT_EQ(attached["domains"], definition["domains"]);
    EXPECT_EQ(attach_scene_senders(ordered_json::object(), {}, {})["sampleEmailIds"], ordered_json::array());

    // A definition that is not an object comes back unchanged, even with senders to attach.
    for (const ordered_json& other : {ordered_json(), ordered_json::array({1}), ordered_json("text")})
        EXPECT_EQ(attach_scene_senders(other, samples, {"a@shop.example"}), other);

    // At most ten senders.
    std::vector<std::string> many;
    for (int i = 0; i < 15; ++i) many.push_back("s" + std::to_string(i) + "@shop.example");
    EXPECT_EQ(attach_scene_senders(ordered_json::object(), {}, many)["senders"].size(), 10u);
}

}  // namespace
}  // namespace corvane

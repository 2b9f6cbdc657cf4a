// The small operations the scene requests share: mail views, definition list cleaners, publish
// preview views and the pieces of a fixed-rule draft. Pure; tables of cases.
#include <gtest/gtest.h>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/draft_rules.h"
#include "api/user_scenes/mail_views.h"

namespace corvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kId = "0b4e28ba-2fa1-41d2-883f-0016d3cca427";

TEST(SceneMailViews, PromptItemsAndExcerpts) {
    // The rows cover a full mail, one with no body row, one with a name but no address, and one
    // with an id alone.
    const std::vector<json> feed = {
        {{"email_id", "a"}, {"subject", "S"}, {"sender_name", "Ann"}, {"sender_address", "ann@x.com"}, {"received_at", "t"}},
        {{"email_id", "gone"}, {"subject", nullptr}, {"sender_name", ""}, {"sender_address", "b@x.com"}},
        {{"email_id", "c"}, {"sender_name", "Cy"}},
        {{"email_id", "d"}},
    };
    // Bodies are matched to the feed by id, not by position: there is none for "gone", so the
    // second body belongs to the third feed row.
    const std::vector<json> bodies = {
        {{"id", "a"}, {"body_text", std::string(900, 'x')}},
        {{"id", "c"}, {"body_text", ""}, {"body_preview", "preview"}},
        {{"id", "d"}, {"body_text", ""}, {"body_preview", ""}},
    };
    // A name puts the address in angle brackets, even an empty one as in "Cy <>"; without a name
    // the bare address is used. An empty body text falls back on the preview, and a missing body
    // row gives an empty text.
    EXPECT_EQ(prompt_mail_items(feed, bodies),
              json({{{"subject", "S"}, {"sender", "Ann <ann@x.com>"}, {"receivedAt", "t"}, {"body", std::string(800, 'x')}},
                    {{"subject", nullptr}, {"sender", "b@x.com"}, {"receivedAt", nullptr}, {"body", ""}},
                    {{"subject", nullptr}, {"sender", "Cy <>"}, {"receivedAt", nullptr}, {"body", "preview"}},
                    {{"subject", nullptr}, {"sender", ""}, {"receivedAt", nullptr}, {"body", ""}}}));
    EXPECT_EQ(collect_email_ids(feed), (std::vector<std::string>{"a", "gone", "c", "d"}));
    // A null or missing subject becomes an empty text, so the list keeps one entry for each mail.
    EXPECT_EQ(sample_subjects(feed), (std::vector<std::string>{"S", "", "", ""}));
    // This works from the body rows alone, so it has three entries where the feed has four.
    EXPECT_EQ(sample_bodies(bodies), (std::vector<std::string>{std::string(800, 'x'), "preview", ""}));
    // A numeric id and an element that is not an object are passed over.
    EXPECT_EQ(collect_json_ids(std::vector<json>{{{"id", "x"}}, {{"id", 3}}, json("row"), {{"id", "y"}}}),
              (std::vector<std::string>{"x", "y"}));
    // A body cut counts characters, not bytes.
    auto chinese = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "字";
        return text;
    };
    // In UTF-8 this character takes three bytes, so 801 of them are 2403 bytes. A cut at 800 bytes
    // would stop inside the 267th character.
    EXPECT_EQ(mail_body_excerpt({{"body_text", chinese(801)}}), chinese(800));
}

TEST(SceneMailViews, PreviewSamplesAndSampleIds) {
    std::vector<json> rows;
    // Row 0 has a null subject, row 1 an empty one and the others "S", which gives both
    // placeholder cases and a normal title.
    for (int i = 0; i < 12; ++i)
        rows.push_back({{"id", i}, {"subject", i == 0 ? json() : json(i == 1 ? "" : "S")}, {"sender_address", "a@acme.example"}});
    rows.push_back({{"id", 99}, {"sender_address", "a@other.example"}});
    const ordered_json definition = {{"domains", {"acme.example"}}};
    const auto matching = matching_preview_mails(rows, definition);
    // Thirteen rows go in, and the one from other.example is dropped.
    EXPECT_EQ(matching.size(), 12u);
    const ordered_json samples = preview_sample_items(matching, 8, "");
    ASSERT_EQ(samples.size(), 8u);
    // The title gets the placeholder while the subject itself stays null. Objects in ordered_json
    // compare in key order, so the order of the keys is checked too.
    EXPECT_EQ(samples[0], ordered_json({{"id", 0}, {"subject", nullptr}, {"senderAddress", "a@acme.example"}, {"title", "（无主题）"}}));
    EXPECT_EQ(samples[1]["title"], "（无主题）");
    EXPECT_EQ(samples[2]["title"], "S");
    // A text given as the third argument becomes the title in place of the placeholder.
    EXPECT_EQ(preview_sample_items(matching, 8, "账单")[0]["title"], "账单");

    const std::vector<std::string> ids = {kId, "0B4E28BA-2FA1-41D2-883F-0016D3CCA427", kId,
                                          "0b4e28ba2fa141d2883f0016d3cca427", std::string(36, 'x'), "0b4e28ba-2fa1-41d2-883f-0016d3cca42"};
    // Repeats and upper case pass unchanged. The id without hyphens, the 36 letters and the id one
    // character short are dropped.
    EXPECT_EQ(valid_sample_ids(ids), (std::vector<std::string>{ids[0], ids[1], ids[2]}));
}

TEST(SceneDefinitionLists, CleanersKeepWhatTheRulesKeep) {
    // Blanks are trimmed and runs of them collapsed before duplicates are compared, so the first
    // two entries become one. Single characters are too short, " c " included once trimmed, and
    // the 45 letters are cut to 40.
    EXPECT_EQ(clean_scene_keywords(json({"  a   b ", "a b", "x", 5, std::string(45, 'k'), " c "})),
              (std::vector<std::string>{"a b", std::string(40, 'k')}));
    EXPECT_TRUE(clean_scene_keywords(json("text")).empty());

    const std::string upper = "0B4E28BA-2FA1-41D2-883F-0016D3CCA427";
    // Unlike valid_sample_ids, this cleaner removes repeats, but it compares the text exactly, so
    // the upper-case form of the same id stays as a second entry.
    EXPECT_EQ(clean_sample_email_ids(json({kId, kId, upper, 7, "0b4e28ba2fa141d2883f0016d3cca427",
                                           std::string(kId) + "0", std::string(kId).substr(1)})),
              (std::vector<std::string>{kId, upper}));

    // An entry needs an address to be kept. A name that is not text only leaves the name unset,
    // and a bare text is not accepted as an entry.
    const auto entries = read_sender_entries(json({{{"address", "a@x.com"}, {"name", "A"}},
                                                   {{"name", "no address"}},
                                                   {{"address", "b@x.com"}, {"name", 5}},
                                                   "c@x.com"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, std::optional<std::string>("A"));
    EXPECT_EQ(entries[1].address, "b@x.com");
    EXPECT_EQ(entries[1].name, std::nullopt);

    // Here a mail without an address still yields a pair, with an empty address, so the pairs stay
    // in step with the mails.
    const auto pairs = mail_sender_pairs({{{"sender_address", "a@x.com"}, {"sender_name", "A"}}, {{"sender_name", 3}}});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].name, std::optional<std::string>("A"));
    EXPECT_EQ(pairs[1].address, "");
    EXPECT_EQ(pairs[1].name, std::nullopt);

    // The output has the same four keys in a fixed order whatever the input held; an element that
    // is not an object gives a row of nulls.
    EXPECT_EQ(publish_preview_fields(ordered_json({{{"name", "t"}, {"type", "text"}, {"label", "T"}}, "text"})),
              ordered_json({{{"name", "t"}, {"label", "T"}, {"hint", nullptr}, {"type", "text"}},
                            {{"name", nullptr}, {"label", nullptr}, {"hint", nullptr}, {"type", nullptr}}}));
    EXPECT_EQ(publish_preview_senders(ordered_json({{{"address", "a@x.com"}}})),
              ordered_json({{{"address", "a@x.com"}, {"name", nullptr}}}));
    EXPECT_EQ(publish_preview_senders(ordered_json("x")), ordered_json::array());
}

TEST(SceneDraftPieces, KeywordCandidatesTextsAndHighlight) {
    // A prompt word of 30 characters is taken whole, while the subject piece of 21 characters
    // further down is left out.
    EXPECT_EQ(candidate_keywords(std::string(30, 'w'), {}), (std::vector<std::string>{std::string(30, 'w')}));
    // The limit counts words before repeats are removed: the eight repeats fill it, and the ninth
    // word is not reached.
    EXPECT_EQ(candidate_keywords("账单 账单 账单 账单 账单 账单 账单 账单 提醒", {}), (std::vector<std::string>{"账单"}));
    // Prompt words come first, and a subject word already among them is not added again. The
    // full-width comma separates words just as a blank does.
    EXPECT_EQ(candidate_keywords("电费 提醒", {"电费，通知", std::string(21, 's') + " ok"}),
              (std::vector<std::string>{"电费", "提醒", "通知", "ok"}));
    // At most 8 subject words, counted over all subjects, a one-character piece skipped.
    EXPECT_EQ(candidate_keywords("", {"aa b cc，dd", "ee ff gg hh ii jj"}),
              (std::vector<std::string>{"aa", "cc", "dd", "ee", "ff", "gg", "hh", "ii"}));
    // The prompt comes first, then the two lists in order, each text trimmed and the blank ones
    // dropped.
    EXPECT_EQ(collect_draft_texts(" p ", {"", " s "}, {"b", "  "}), (std::vector<std::string>{"p", "s", "b"}));

    auto field = [](const char* name, const char* type) { return ordered_json{{"name", name}, {"type", type}}; };
    struct Row {
        ordered_json fields, highlight;
    };
    // With a date and an amount present, the text field is moved to the front although it was
    // listed last. Of three text fields the first is left out. A single field is highlighted
    // alone, and no fields give an empty array, not null.
    const Row rows[] = {
        {{field("dueDate", "date"), field("amount", "money"), field("title", "text")}, {"title", "dueDate", "amount"}},
        {{field("title", "text"), field("summary", "text"), field("note", "text")}, {"summary", "note"}},
        {{field("summary", "text"), field("note", "text"), field("remark", "text")}, {"note", "remark"}},
        {{field("due", "date")}, {"due"}},
        {ordered_json::array(), ordered_json::array()},
    };
    for (const Row& row : rows) EXPECT_EQ(default_highlight(row.fields), row.highlight) << row.fields.dump();
}

}  // namespace
}  // namespace corvane

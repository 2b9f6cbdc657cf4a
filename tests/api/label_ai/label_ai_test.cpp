// The catalogue as label-AI prompts list it, narrowing AI-chosen label keys (of a parent and its
// child only the child stays; a label that does not allow overlap stands alone), the mail prompt
// form, cutting by characters and the lenient body reader.
#include "api/label_ai/label_ai.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane {
namespace {

EmailLabel label_ai_label(std::string key, std::optional<std::string> parent = std::nullopt) {
    EmailLabel l;
    l.key = std::move(key);
    l.name = l.key;
    l.parent_key = std::move(parent);
    return l;
}

TEST(DropParentLabelKeys, KeepsTheMostSpecificOfRelatedLabels) {
    const std::vector<EmailLabel> catalogue{
        label_ai_label("finance"), label_ai_label("invoice", "finance"),
        label_ai_label("tax", "finance"), label_ai_label("travel"),
        label_ai_label("visa", "travel")};
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::string> kept;
    };
    // A key goes only when a child of it is in the same list, whichever comes first. In travel,
    // ghost, visa the catalogue names travel as visa's parent, so travel goes, while ghost stays
    // although no label bears it. Finance given twice stays twice: this step does not remove
    // duplicates.
    const Case cases[] = {
        {{"finance", "invoice"}, {"invoice"}},
        {{"invoice", "finance"}, {"invoice"}},
        {{"invoice", "tax"}, {"invoice", "tax"}},
        {{"finance"}, {"finance"}},
        {{"finance", "finance"}, {"finance", "finance"}},
        {{"unknown", "finance", "visa"}, {"unknown", "finance", "visa"}},
        {{"travel", "ghost", "visa"}, {"ghost", "visa"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drop_parent_label_keys(c.keys, catalogue), c.kept) << ::testing::PrintToString(c.keys);
    }
    // The parent link comes from the catalogue alone, so with an empty one both keys stay.
    EXPECT_EQ(drop_parent_label_keys({"finance", "invoice"}, {}),
              (std::vector<std::string>{"finance", "invoice"}));
}

TEST(LabelsToPromptJson, OneEntryPerLabelInOrderWithTextsWhole) {
    EmailLabel top = label_ai_label("finance");
    top.name = "Finance";
    top.description = std::string(5000, 'd') + "\n\u200b end";
    top.examples = "invoice\nreceipt";
    // Color and visibility are set so that the exact comparison below fails if either reaches the
    // prompt.
    top.color = "red";
    top.visibility = "members";
    EmailLabel child = label_ai_label("invoice", "finance");
    // A disabled label is still listed, with its flag; leaving it out is up to the caller.
    child.enabled = false;
    child.allow_overlap = false;
    const auto json = labels_to_prompt_json({top, child});
    const auto expected = nlohmann::json::array({
        {{"key", "finance"},
         {"name", "Finance"},
         {"description", top.description},
         {"examples", "invoice\nreceipt"},
         {"enabled", true},
         {"allowOverlap", true},
         {"parentKey", nullptr}},
        {{"key", "invoice"},
         {"name", "invoice"},
         {"description", ""},
         {"examples", ""},
         {"enabled", false},
         {"allowOverlap", false},
         {"parentKey", "finance"}},
    });
    EXPECT_EQ(json, expected);
    EXPECT_TRUE(json[0]["parentKey"].is_null());
    // An empty catalogue must give an empty array, since a default nlohmann value would be null.
    EXPECT_EQ(labels_to_prompt_json({}), nlohmann::json::array());
}


TEST(NarrowLabelKeys, ParentsGoThenTheFirstExclusiveLabelStandsAlone) {
    std::vector<EmailLabel> catalogue{label_ai_label("a"), label_ai_label("b"), label_ai_label("c"),
                                      label_ai_label("p"), label_ai_label("k", "p")};
    // Works on a copy of the catalogue, so the flags set for one case do not carry over into the
    // next.
    const auto exclusive = [&](std::vector<std::string> keys) {
        auto out = catalogue;
        for (auto& l : out)
            if (std::find(keys.begin(), keys.end(), l.key) != keys.end()) l.allow_overlap = false;
        return out;
    };
    struct Case {
        std::vector<std::string> exclusive, keys, kept;
    };
    // With k exclusive, a, p, k first loses p to its child k, then k displaces a although a came
    // earlier. With a and c both exclusive, a wins as the first. An exclusive b that is not among
    // the keys changes nothing.
    const Case cases[] = {
        {{"b"}, {"a", "b", "c"}, {"b"}},
        {{"a", "c"}, {"a", "b", "c"}, {"a"}},
        {{}, {"a", "b", "c"}, {"a", "b", "c"}},
        // The parent goes first, so its rule no longer counts.
        {{"p"}, {"p", "k", "a"}, {"k", "a"}},
        {{"k"}, {"a", "p", "k"}, {"k"}},
        {{"b"}, {"ghost", "a"}, {"ghost", "a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(narrow_label_keys(c.keys, exclusive(c.exclusive)), c.kept)
            << ::testing::PrintToString(c.keys) << " exclusive " << ::testing::PrintToString(c.exclusive);
}

TEST(LabelAiMailContext, CopiesTheSixKeysAsTheyStand) {
    // The numeric sender address must pass through unconverted and the preview uncut, while
    // ai_labels, the seventh key, must be left out.
    const nlohmann::json full = {{"id", "m1"},           {"sender_name", "Bob"},
                                 {"sender_address", 5},  {"subject", " Hi "},
                                 {"ai_summary", "sum"},  {"body_preview", std::string(900, 'x')},
                                 {"ai_labels", {"a"}}};
    EXPECT_EQ(label_ai_mail_context(full),
              (nlohmann::json{{"id", "m1"}, {"sender_name", "Bob"}, {"sender_address", 5},
                              {"subject", " Hi "}, {"ai_summary", "sum"},
                              {"body_preview", std::string(900, 'x')}}));
    // Missing keys are still present as null, so the result has six entries for any input, even an
    // array. Subject is the exception: null or a number becomes the empty text.
    const auto sparse = label_ai_mail_context({{"id", "m2"}, {"subject", nullptr}});
    EXPECT_EQ(sparse["subject"], "");
    EXPECT_TRUE(sparse["ai_summary"].is_null());
    EXPECT_TRUE(sparse.contains("ai_summary"));
    EXPECT_EQ(sparse.size(), 6u);
    EXPECT_EQ(label_ai_mail_context({{"subject", 12}})["subject"], "");
    EXPECT_EQ(label_ai_mail_context(nlohmann::json::array()).size(), 6u);
}

TEST(TrimCutChars, TrimsThenCutsByCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string expected;
    };
    // The character takes three bytes in UTF-8, so 300 characters are the first 900 bytes; a cut
    // by bytes would fail here.
    const std::string cjk301 = [] {
        std::string s;
        for (int i = 0; i < 301; ++i) s += "字";
        return s;
    }();
    // Trimming happens once, before the cut: the fourth text becomes "ab  c", and four characters
    // of it are "ab  ", whose trailing blanks stay. The ideographic space counts as blank, and an
    // invalid byte becomes the replacement character. The last literal is split because the hex
    // escape would otherwise take the a as another digit.
    const Case cases[] = {
        {" \t\n\u3000 ", 10, ""},
        {std::string(301, 'a'), 300, std::string(300, 'a')},
        {"\u3000 " + cjk301 + " ", 300, cjk301.substr(0, 900)},
        {"  ab  c  ", 4, "ab  "},
        {"ab", 0, ""},
        {"\xff" "a", 5, "\uFFFD" "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_cut_chars(c.text, c.count), c.expected) << c.text;
}

TEST(LabelAiBody, WrongTypedKeysAreAbsentAndTheOthersKept) {
    const LabelAiBody body = read_label_ai_body(
        R"({"subject": 5, "body": "text", "ids": ["a"], "cursor": ["x"], "offset": 15.9,
            "inbox": "", "count": "15", "list": {"0": 1}})");
    EXPECT_EQ(body.text("subject"), nullptr);
    ASSERT_NE(body.text("body"), nullptr);
    EXPECT_EQ(*body.text("body"), "text");
    // A present but empty text gives a pointer to "", which callers can tell from the null pointer
    // of an absent key.
    ASSERT_NE(body.text("inbox"), nullptr);
    EXPECT_EQ(*body.text("inbox"), "");
    EXPECT_EQ(body.text("cursor"), nullptr);
    ASSERT_NE(body.list("ids"), nullptr);
    EXPECT_EQ(body.list("list"), nullptr);
    // Numbers come back unrounded, and the text "15" is not converted to one.
    EXPECT_EQ(body.number("offset"), 15.9);
    EXPECT_EQ(body.number("count"), std::nullopt);
    EXPECT_EQ(body.number("missing"), std::nullopt);

    // Valid JSON that is not an object, such as [1,2] or 7, reads like broken text: the getters
    // find nothing. An object followed by further characters counts as broken too.
    for (const char* unreadable : {"", "   ", "{", "not json", "[1,2]", "\"text\"", "7", "{}x"}) {
        const LabelAiBody read = read_label_ai_body(unreadable);
        EXPECT_EQ(read.text("body"), nullptr) << unreadable;
        EXPECT_EQ(read.list("ids"), nullptr) << unreadable;
        EXPECT_EQ(read.number("offset"), std::nullopt) << unreadable;
    }
    EXPECT_TRUE(read_label_ai_body("{").value.is_null());
    // Nesting past the reader's bound is unreadable, not a crash.
    EXPECT_TRUE(read_label_ai_body(std::string(5000, '[') + std::string(5000, ']')).value.is_null());
}

}  // namespace
}  // namespace corvane

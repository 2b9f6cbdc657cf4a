// The ORL classifier call: the request id's hash over the enabled catalogue (known values, what
// moves it and what does not, the 200-character cut), the key resolution, and every answer of
// "desktop-orl-classify" against the stand-in, with the exact texts callers match on.
#include "api/label_ai/orl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/utf8_cut.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

EmailLabel orl_label(std::string key, std::string name, bool enabled = true) {
    EmailLabel l;
    // The id is built before key is moved from; swapping these two lines would leave the id
    // without its key.
    l.id = "id-" + key;
    l.key = std::move(key);
    l.name = std::move(name);
    l.enabled = enabled;
    return l;
}

// Disabled labels add nothing to the hash: switching off the only label gives the id of an empty
// catalogue again.
TEST(OrlRequestId, KnownValues) {
    EXPECT_EQ(build_orl_request_id("m1", {}), "desktop:m1:d1fba762150c532c");
    std::vector<EmailLabel> one{orl_label("a", "A")};
    EXPECT_EQ(build_orl_request_id("m1", one), "desktop:m1:0c393f80bd136299");
    one[0].enabled = false;
    EXPECT_EQ(build_orl_request_id("m1", one), "desktop:m1:d1fba762150c532c");
}

// Ids a gateway has seen before: a change to how the hash is fed must keep every one.
TEST(OrlRequestId, KeepsTheIdsOfEarlierReleases) {
    // Builds the same labels on every run, as the expected ids depend on each byte. Every tenth
    // label is disabled, every fourth has no examples, and text_bytes pads the descriptions to
    // make long inputs.
    const auto catalogue = [](int count, std::size_t text_bytes) {
        std::vector<EmailLabel> labels;
        for (int i = 0; i < count; ++i) {
            // The product is unsigned and wraps at 2^32, which scatters the keys so the catalogue
            // does not arrive sorted: i = 1 gives c_761, and i = 2 gives 1013904226 and so c_226.
            EmailLabel l = orl_label("c_" + std::to_string((i * 2654435761u) % 1000), "客户往来 " + std::to_string(i),
                                     i % 10 != 9);
            l.description = "来自客户的询价、报价和订单确认邮件，编号 " + std::to_string(i) + std::string(text_bytes, 'd');
            l.examples = i % 4 == 0 ? "" : "询价单 " + std::to_string(i) + "\nRe: quotation request";
            // i % 3 == 1 implies i >= 1, so the previous label exists.
            if (i % 3 == 1) l.parent_key = labels[i - 1].key;
            // Sets a parent that is present but empty, which is not the same as no parent. It
            // comes second and so overrides the line above where both apply, as for i = 10.
            if (i % 7 == 3) l.parent_key = "";
            labels.push_back(std::move(l));
        }
        return labels;
    };
    std::vector<EmailLabel> ties = catalogue(12, 0);
    // Only the keys are replaced; the parents still name the generated c_ keys. Labels with equal
    // keys differ in their other fields, so the order the hash gives to equals shows in the id.
    for (std::size_t i = 0; i < ties.size(); ++i) ties[i].key = i % 2 == 0 ? "same_key_prefix" : "same_key";
    // The explicit length keeps the trailing zero byte, which a plain literal would lose. This key
    // differs from "same_key" by that byte alone.
    ties[3].key = std::string("same_key\0", 9);
    ties[5].key = "same_key_prefix_longer";
    ties[7].key = "";
    // Keys beyond ASCII (two-, three- and four-byte sequences, sorted by their bytes), names and
    // texts with control bytes and invalid UTF-8, which are hashed as they are.
    std::vector<EmailLabel> unicode{orl_label("\xF0\x9F\x93\xA7mail", "📧 邮件"),
                                    orl_label("\xC3\xA9t\xC3\xA9", "été"),
                                    orl_label("客户", "客户\t往来"), orl_label("z", "\xFF\xFE bad"),
                                    orl_label("\xE2\x82\xAC", "€", false)};
    unicode[2].description = "第一行\n第二行\r尾";
    unicode[3].examples = std::string("a\0b", 3);
    // The parent is the key of the next label in the list, so a parent reference can point
    // forward.
    unicode[1].parent_key = "客户";
    std::vector<EmailLabel> parents;
    for (int i = 0; i < 6; ++i) {
        // Keys run from p5 down to p0 while each parent is the label before it, so p4 has parent
        // p5. Sorted by key, every child comes ahead of its parent.
        parents.push_back(orl_label("p" + std::to_string(5 - i), "父 " + std::to_string(i)));
        if (i > 0) parents.back().parent_key = parents[i - 1].key;
    }
    // Every field length against every place in the hash's 8-byte block, and keys alike in their
    // first 8 bytes (the run of "k"), enabled or not.
    std::vector<EmailLabel> lengths;
    // The field lengths cycle with different periods (11, 9, 23, 17 and 10), so the fields start
    // at ever-changing offsets. The index at the end keeps the keys distinct. When i % 11 is 8 or
    // more the key starts with eight "k", as for i = 8 ("kkkkkkkki8") and i = 9 ("kkkkkkkkkj9"),
    // and only later bytes can order such keys.
    for (int i = 0; i < 64; ++i) {
        EmailLabel l = orl_label(std::string(i % 11, 'k') + static_cast<char>('a' + i % 26) + std::to_string(i),
                                 std::string(i % 9, 'n'), i % 13 != 12);
        l.description = std::string((i * 5) % 23, 'd');
        l.examples = std::string((i * 3) % 17, 'e');
        if (i % 4 == 1) l.parent_key = std::string(i % 10, 'p');
        lengths.push_back(std::move(l));
    }
    // Keys equal once padded with zero bytes, and bytes with the top bit set, which sort above
    // every ASCII byte.
    std::vector<EmailLabel> padded;
    // Lengths are given explicitly because the zero bytes are part of the keys. Padded to eight
    // bytes, "a", "a\0", "a\0\0" and the eight-byte form are identical, so a comparison by padded
    // block must fall back on the length. Each name carries the position in this list, so
    // exchanging two such labels changes what is hashed.
    for (const std::string& key : {std::string("a\0", 2), std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 9),
                                  std::string("a"), std::string("\x80"), std::string("a\0\0", 3),
                                  std::string("\x7F"), std::string(8, '\xFF'), std::string("a\0\0\0\0\0\0\0\0", 9),
                                  std::string("a\0\0\0\0\0\0\0", 8)})
        padded.push_back(orl_label(key, "n" + std::to_string(padded.size())));
    // The expected ids are fixed texts, so any change in field order, separators, sorting or text
    // handling shows here. The single label gives the same hash as it does for mail "m1" above:
    // the mail id goes into the request id as plain text and not into the hash.
    const struct {
        const char* what;
        std::vector<EmailLabel> labels;
        const char* id;
    } cases[] = {
        {"no labels", {}, "desktop:8d6f2c1e-mail:d1fba762150c532c"},
        {"only disabled labels",
         {orl_label("a", "A", false), orl_label("b", "B", false)},
         "desktop:8d6f2c1e-mail:d1fba762150c532c"},
        {"one label", {orl_label("a", "A")}, "desktop:8d6f2c1e-mail:0c393f80bd136299"},
        {"a chain of parents", parents, "desktop:8d6f2c1e-mail:53b7a41834fac475"},
        {"keys and texts beyond ASCII", unicode, "desktop:8d6f2c1e-mail:af9a357f77f1ea1a"},
        {"500 labels", catalogue(500, 0), "desktop:8d6f2c1e-mail:dae0d98c94f67fca"},
        {"texts longer than a block of the feed", catalogue(9, 5000),
         "desktop:8d6f2c1e-mail:f26280ff8becaaf7"},
        {"equal keys, shared prefixes and an empty key", ties,
         "desktop:8d6f2c1e-mail:e7435580788d3ff7"},
        {"every field length at every place in a block", lengths, "desktop:8d6f2c1e-mail:771afbb209734d36"},
        {"keys equal up to zero padding, bytes above ASCII", padded, "desktop:8d6f2c1e-mail:caf88dfe4118d584"},
    };
    for (const auto& row : cases) EXPECT_EQ(build_orl_request_id("8d6f2c1e-mail", row.labels), row.id) << row.what;
}

// Each case edits a fresh copy of a catalogue with two enabled labels and a disabled one, then
// checks whether the id differs from the unedited one.
TEST(OrlRequestId, MovesOnlyWithHashedFieldsOfEnabledLabels) {
    EmailLabel child = orl_label("k_child", "Child");
    child.parent_key = "k_top";
    const std::vector<EmailLabel> base{orl_label("k_top", "Top"), child,
                                       orl_label("k_off", "Off", false)};
    const std::string before = build_orl_request_id("m", base);

    using Edit = void (*)(std::vector<EmailLabel>&);
    // The edits capture nothing, so the generic lambdas convert to this plain function pointer and
    // auto& becomes the vector.
    struct Case {
        const char* what;
        Edit edit;
        bool moves;
    };
    // Three of the moving cases guard finer points. A parent changed to the disabled k_off still
    // counts, so the parent key is hashed whether or not that label is enabled. A parent of ""
    // differs from none at all. "Top" with an empty description and "To" with "p" join to the same
    // text, so the hash has to mark where a field ends.
    const Case cases[] = {
        {"colour", [](auto& c) { c[0].color = "red"; }, false},
        {"visibility", [](auto& c) { c[0].visibility = "members"; }, false},
        {"visible profiles", [](auto& c) { c[0].visible_profile_ids = {"p"}; }, false},
        {"order", [](auto& c) { c[0].sort_order = 99; }, false},
        {"overlap", [](auto& c) { c[0].allow_overlap = false; }, false},
        {"row id", [](auto& c) { c[0].id = "other"; }, false},
        {"disabled label's name", [](auto& c) { c[2].name = "Renamed"; }, false},
        {"disabled label's parent", [](auto& c) { c[2].parent_key = "k_top"; }, false},
        {"name", [](auto& c) { c[0].name = "Top!"; }, true},
        {"description", [](auto& c) { c[0].description = "d"; }, true},
        {"examples", [](auto& c) { c[0].examples = "e"; }, true},
        {"key", [](auto& c) { c[0].key = "k_top2"; }, true},
        {"parent moved", [](auto& c) { c[1].parent_key = "k_off"; }, true},
        {"parent dropped", [](auto& c) { c[1].parent_key.reset(); }, true},
        {"parent added", [](auto& c) { c[0].parent_key = ""; }, true},
        {"enabled", [](auto& c) { c[2].enabled = true; }, true},
        {"disabled", [](auto& c) { c[0].enabled = false; }, true},
        {"text moved across a field", [](auto& c) { c[0].name = "To"; c[0].description = "p"; }, true},
    };
    for (const Case& c : cases) {
        // Copying per case keeps one edit from leaking into the next comparison.
        std::vector<EmailLabel> edited = base;
        c.edit(edited);
        EXPECT_EQ(build_orl_request_id("m", edited) != before, c.moves) << c.what;
    }
}

TEST(OrlRequestId, CatalogueOrderDoesNotCount) {
    std::vector<EmailLabel> labels{orl_label("b", "B"), orl_label("ab", "AB"), orl_label("a", "A"),
                                   orl_label("zz", "Z", false), orl_label("\xC3\xA9", "E")};
    // next_permutation reaches every arrangement only when it starts from the sorted one, and with
    // the same comparison. Five distinct keys give 5! = 120 orders.
    std::sort(labels.begin(), labels.end(),
              [](const EmailLabel& x, const EmailLabel& y) { return x.key < y.key; });
    const std::string sorted = build_orl_request_id("m", labels);
    // The body runs before the first step, so the sorted order is checked as well.
    do {
        EXPECT_EQ(build_orl_request_id("m", labels), sorted);
    } while (std::next_permutation(labels.begin(), labels.end(),
                                   [](const EmailLabel& x, const EmailLabel& y) { return x.key < y.key; }));
}

TEST(OrlRequestId, CutAtTwoHundredCharacters) {
    const std::vector<EmailLabel> labels{orl_label("a", "A")};
    // 8 + 175 + 1 + 16 = 200: whole.
    EXPECT_EQ(build_orl_request_id(std::string(175, 'x'), labels),
              "desktop:" + std::string(175, 'x') + ":0c393f80bd136299");
    // One more character cuts the last hex digit.
    EXPECT_EQ(build_orl_request_id(std::string(176, 'x'), labels),
              "desktop:" + std::string(176, 'x') + ":0c393f80bd13629");
    // "desktop:" takes 8 characters and 192 of the mail id fill the rest, so neither the colon nor
    // any of the hash is left. For mail ids this long the id no longer moves with the catalogue.
    EXPECT_EQ(build_orl_request_id(std::string(300, 'x'), labels), "desktop:" + std::string(192, 'x'));
    // Characters, not bytes: 195 two-byte letters keep 192 of them.
    std::string wide;
    for (int i = 0; i < 195; ++i) wide += "\xC3\xA9";
    // The result is 8 + 192 = 200 characters but 8 + 384 = 392 bytes; a cut by bytes would keep
    // far fewer letters.
    const std::string id = build_orl_request_id(wide, labels);
    EXPECT_EQ(char_count(id), 200u);
    EXPECT_EQ(id, "desktop:" + first_chars(wide, 192));
}

// The text is trimmed and compared with every key first; only if none matches is it lower-cased
// and compared with the lower-cased names.
TEST(ResolveLabelKey, KeyFirstThenNameInFullLowerCase) {
    // The first label's name and the second label's key differ only in case. "Billing" must give
    // the second label although the first would match by name, so the keys need a pass of their
    // own before the names. " Spaced " can be reached through its key alone, since the text is
    // trimmed and the name is not.
    const std::vector<EmailLabel> labels{
        orl_label("k_bill", "billing"), orl_label("Billing", "Other"),
        orl_label("k_ist", "\xC4\xB0stanbul"), orl_label("k_sp", " Spaced ")};
    struct Case {
        const char* text;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {" \t\xE3\x80\x80\n", std::nullopt},  // ideographic space is white space too
        {"Billing", "Billing"},               // exact key beats the other label's name
        {" Billing ", "Billing"},
        {"BILLING", "k_bill"},
        {"\xE3\x80\x80" "billing\xC2\xA0", "k_bill"},
        {"k_bill", "k_bill"},
        {"K_BILL", std::nullopt},                 // keys match byte for byte only
        {"i\xCC\x87stanbul", "k_ist"},            // "İ" lower-cases to i + combining dot
        {"\xC4\xB0STANBUL", "k_ist"},
        {"istanbul", std::nullopt},
        {"Spaced", std::nullopt},                 // the name itself is not trimmed
        {"nothing", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_label_key(labels, c.text), c.key) << c.text;
    // An empty catalogue gives no key rather than a failure.
    EXPECT_EQ(resolve_label_key({}, "a"), std::nullopt);
}

TEST(CloneEnabledLabels, KeepsCatalogueOrder) {
    const std::vector<EmailLabel> catalogue{orl_label("c", "C"), orl_label("a", "A", false),
                                            orl_label("b", "B")};
    std::vector<std::string> keys;
    for (const auto& l : clone_enabled_labels(catalogue)) keys.push_back(l.key);
    // "c" ahead of "b" shows that the copy is filtered but not sorted.
    EXPECT_EQ(keys, (std::vector<std::string>{"c", "b"}));
}

class OrlClassify : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("member");
        sign_in_seeded();
        // This label is enabled, but its only visible profile is someone else. It therefore passes
        // the enabled check and fails the visibility check, which has a failure text of its own.
        EmailLabel hidden = orl_label("k_secret", "Secret");
        hidden.visibility = "members";
        hidden.visible_profile_ids = {"someone-else"};
        // "gone" is disabled and nothing else bears that name, so an answer of "gone" fails.
        // "archive" is disabled too, but an enabled label is named "ARCHIVE", so the same kind of
        // answer resolves by name to k_arch.
        catalogue = {orl_label("k_bill", "billing"), orl_label("gone", "Gone", false),
                     orl_label("archive", "Archive", false), orl_label("k_arch", "ARCHIVE"),
                     hidden};
    }

    // Answer rows of the stand-in's classifier, one per mail id.
    void seed_answers(const nlohmann::json& rows) {
        standin->seed({{"rows", {{"orl_classify_answers", rows}}}});
    }

    // Builds the request id from the same catalogue that is passed on for resolving the answer, as
    // callers are expected to hash what they send. The defaults let a test name just the part it
    // is about.
    tl::expected<OrlClassification, std::string> classify(const std::string& mail_id,
                                                          std::string_view body = "hello",
                                                          std::string_view sender = "a@b.org",
                                                          std::string_view summary = "") {
        const std::string id = build_orl_request_id(mail_id, catalogue);
        return orl_classify_email(state, OrlClassifyInput{id, sender, "Subject", body, summary},
                                  catalogue, profile_id);
    }

    nlohmann::json calls() { return standin->control("GET", "rows/orl_classify_calls"); }

    std::vector<EmailLabel> catalogue;
};

TEST_F(OrlClassify, AnswersAndFailures) {
    using nlohmann::json;
    // Takes any JSON value, so keys of the wrong type can be sent too. The probability of 0.9 is
    // above the default threshold of 0.50, which leaves the key alone to decide the outcome.
    const auto key = [](json k) { return json{{"key", std::move(k)}, {"probability", 0.9}}; };
    struct Case {
        const char* mail;
        json answer;  // columns of the answer row beside email_id
        // Keys that can be resolved here start with "k_" and failure texts do not; the check below
        // tells the two apart by that prefix.
        std::string outcome;  // the resolved key, or the failure text
        // Left out, these expect the result to carry no such score, which is more than not
        // checking it.
        std::optional<double> probability = std::nullopt, confidence = std::nullopt;
    };
    // Success must be the boolean true and the status must not be an error: "true", 1 and a 500
    // all fail, with ORL_UNAVAILABLE wherever the code is missing or not text. A numeric
    // probability goes before confidence, so 0.49 fails despite 0.99. A score equal to the
    // threshold passes. A min_confidence that is not a number from 0 to 1 is replaced by 0.50, and
    // one inside the classification is ignored. 0.999 against 1 fails although the text rounds it
    // to 1.00. With no score at all the threshold is not applied.
    const std::vector<Case> cases = {
        {"name-match", {{"classification", {{"key", " Billing "}, {"probability", 0.7}}}}, "k_bill", 0.7},
        {"disabled-key", {{"classification", key("gone")}}, "ORL 给的分类不在启用的分类里"},
        {"disabled-key-enabled-name", {{"classification", key("archive")}}, "k_arch", 0.9},
        {"hidden", {{"classification", key("k_secret")}}, "ORL 给的分类本人看不到"},
        {"unknown", {{"classification", key("nope")}}, "ORL 给的分类不在启用的分类里"},
        {"no-classification", json::object(), "ORL 没有返回分类"},
        {"blank-key", {{"classification", key(" \t")}}, "ORL 没有返回分类"},
        {"number-key", {{"classification", key(5)}}, "ORL 没有返回分类"},
        {"classification-text", {{"classification", "k_bill"}}, "ORL 没有返回分类"},
        {"not-configured", {{"status", 503}, {"success", false}, {"code", "ORL_NOT_CONFIGURED"}},
         "ORL 没给出结果（ORL_NOT_CONFIGURED）"},
        {"failed-no-code", {{"success", false}}, "ORL 没给出结果（ORL_UNAVAILABLE）"},
        {"failed-number-code", {{"success", false}, {"code", 7}}, "ORL 没给出结果（ORL_UNAVAILABLE）"},
        {"success-text", {{"success", "true"}, {"classification", key("k_bill")}},
         "ORL 没给出结果（ORL_UNAVAILABLE）"},
        {"success-one", {{"success", 1}, {"classification", key("k_bill")}},
         "ORL 没给出结果（ORL_UNAVAILABLE）"},
        {"status-500-success", {{"status", 500}, {"classification", key("k_bill")}},
         "ORL 没给出结果（ORL_UNAVAILABLE）"},
        // The threshold.
        {"probability-wins",
         {{"classification", {{"key", "k_bill"}, {"probability", 0.49}, {"confidence", 0.99}}}},
         "ORL 概率 0.49 低于阈值 0.50"},
        {"min-above-one", {{"min_confidence", 1.5}, {"classification", {{"key", "k_bill"}, {"probability", 0.49}}}},
         "ORL 概率 0.49 低于阈值 0.50"},
        {"min-negative", {{"min_confidence", -0.2}, {"classification", {{"key", "k_bill"}, {"probability", 0.49}}}},
         "ORL 概率 0.49 低于阈值 0.50"},
        {"min-text", {{"min_confidence", "0.1"}, {"classification", {{"key", "k_bill"}, {"probability", 0.49}}}},
         "ORL 概率 0.49 低于阈值 0.50"},
        {"equal-passes", {{"classification", {{"key", "k_bill"}, {"probability", 0.5}}}}, "k_bill", 0.5},
        {"min-one-int", {{"min_confidence", 1}, {"classification", {{"key", "k_bill"}, {"probability", 0.999}}}},
         "ORL 概率 1.00 低于阈值 1.00"},
        {"min-one-exact", {{"min_confidence", 1}, {"classification", {{"key", "k_bill"}, {"probability", 1}}}},
         "k_bill", 1.0},
        {"min-zero", {{"min_confidence", 0}, {"classification", {{"key", "k_bill"}, {"probability", 0}}}},
         "k_bill", 0.0},
        {"min-inside", {{"min_confidence", 0.8}, {"classification", {{"key", "k_bill"}, {"confidence", 0.7}}}},
         "ORL 概率 0.70 低于阈值 0.80"},
        {"confidence-only",
         {{"classification", {{"key", "k_bill"}, {"probability", "0.1"}, {"confidence", 0.8}}}},
         "k_bill", std::nullopt, 0.8},
        {"min-inside-data-ignored",
         {{"classification", {{"key", "k_bill"}, {"probability", 0.3}, {"min_confidence", 0.1}}}},
         "ORL 概率 0.30 低于阈值 0.50"},
        {"no-scores", {{"min_confidence", 0.9}, {"classification", {{"key", "k_bill"}}}}, "k_bill"},
    };
    json rows = json::array();
    for (const Case& c : cases) {
        json row = c.answer;
        // The mail id ties the seeded answer to the call made for that case.
        row["email_id"] = c.mail;
        rows.push_back(row);
    }
    // All answers are seeded before the first call, so the cases share one set of rows.
    seed_answers(rows);
    for (const Case& c : cases) {
        auto got = classify(c.mail);
        if (c.outcome.rfind("k_", 0) == 0) {
            // Stops the test on a failure, because reading the key of a result that holds an error
            // is undefined.
            ASSERT_TRUE(got) << c.mail << ": " << got.error();
            EXPECT_EQ(got->key, c.outcome) << c.mail;
            EXPECT_EQ(got->probability, c.probability) << c.mail;
            EXPECT_EQ(got->confidence, c.confidence) << c.mail;
        } else {
            ASSERT_FALSE(got) << c.mail << " gave " << got->key;
            EXPECT_EQ(got.error(), c.outcome) << c.mail;
        }
    }
    // One request per case means that no failure, not even a 503 or 500, is tried again.
    EXPECT_EQ(calls().size(), cases.size());
}

TEST_F(OrlClassify, SendsTheMailCutAndTrimmedAsAsked) {
    seed_answers({{{"email_id", "long"}, {"classification", {{"key", "k_bill"}}}},
                  {{"email_id", "wide"}, {"classification", {{"key", "k_bill"}}}}});
    // One character over the limit of 30,000, the smallest body that shows the cut.
    std::string body(30'001, 'b');
    std::string wide;
    // Each character takes three bytes, so this body has 90,003 bytes and must keep 90,000 of
    // them. A limit counted in bytes would leave a third of the text.
    for (int i = 0; i < 30'001; ++i) wide += "\xE4\xB8\xAD";  // 中
    // A sender and a summary of nothing but white space are left out of the request instead of
    // being sent empty.
    ASSERT_TRUE(classify("long", body, "  \t", "  "));
    ASSERT_TRUE(classify("wide", wide, " a@b.org ", "invoice.pdf: 3 pages"));

    const auto sent = calls();
    // Must hold before the rows are indexed below; they are expected in the order of the two
    // calls.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& call : sent) {
        EXPECT_FALSE(call.contains("access_token")) << "the calls table never keeps the token";
        EXPECT_EQ(call["instructions"], "");
        EXPECT_EQ(call["email"]["subject"], "Subject");
    }
    EXPECT_EQ(sent[0]["request_id"], build_orl_request_id("long", catalogue));
    EXPECT_EQ(sent[0]["email"]["body"], std::string(30'000, 'b'));
    EXPECT_FALSE(sent[0]["email"].contains("sender"));
    EXPECT_FALSE(sent[0]["email"].contains("attachment_summary"));
    EXPECT_EQ(sent[1]["email"]["body"], first_chars(wide, 30'000));
    // Trimming only decides whether the field is blank. The value itself goes out with its spaces.
    EXPECT_EQ(sent[1]["email"]["sender"], " a@b.org ");
    EXPECT_EQ(sent[1]["email"]["attachment_summary"], "invoice.pdf: 3 pages");
}

TEST_F(OrlClassify, TransportFailuresAndNoGateway) {
    // Without a seeded answer the classifier is unavailable.
    EXPECT_EQ(classify("unseeded").error(), "ORL 没给出结果（ORL_UNAVAILABLE）");

    test_support::LogCapture log;
    // Without a session the call fails before a request is sent, which the count at the end
    // confirms.
    store_session(*state.access.session, std::nullopt);
    // Built here rather than through classify() because the log line checked below contains the
    // id.
    const std::string id = build_orl_request_id("signed-out", catalogue);
    auto signed_out =
        orl_classify_email(state, OrlClassifyInput{id, "", "", "", ""}, catalogue, profile_id);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), "调用失败：请先登录");
    EXPECT_TRUE(log.contains("[ORL] " + id + " 调用失败：请先登录"));

    // The copy keeps the rest of the state and only its gateway access is replaced, so the missing
    // gateway is the one difference. It is reported with its own text, not as a failed call.
    AppState offline = state;
    offline.access = open_gateway_access(std::nullopt, keyring);
    EXPECT_EQ(orl_classify_email(offline, OrlClassifyInput{id, "", "", "", ""}, catalogue, profile_id)
                  .error(),
              "没配网关");
    EXPECT_EQ(calls().size(), 1u);  // only the unseeded call reached the stand-in
}

}  // namespace
}  // namespace corvane

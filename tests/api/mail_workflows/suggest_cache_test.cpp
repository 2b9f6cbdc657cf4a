// The suggestion fingerprint and the cache's age rule: one canonical text whatever the input
// order, a new text for every change a suggestion depends on, UTF-16 order in every sort.
#include "api/mail_workflows/suggest_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A null parent makes a top-level label. The enabled flag comes last because few labels here are
// disabled.
EmailLabel suggest_cache_label(std::string key, std::string name,
                               std::optional<std::string> parent = std::nullopt,
                               bool enabled = true) {
    EmailLabel l;
    l.key = std::move(key);
    l.name = std::move(name);
    l.parent_key = std::move(parent);
    l.enabled = enabled;
    return l;
}

// Deliberately untidy input: workflows and candidates stand in reverse order of id, the label keys
// hold an empty text and a number, and one child label is disabled. Each of these has to be put in
// order or dropped on the way to the canonical text.
struct Material {
    std::vector<EmailLabel> catalog = {
        suggest_cache_label("bill", "Bills \"/\" \t"), suggest_cache_label("bill-eu", "EU", "bill"),
        suggest_cache_label("bill-old", "Old", "bill", false), suggest_cache_label("trip", "旅行")};
    std::vector<json> workflows = {
        {{"id", "w2"}, {"name", "Two"}, {"labelKeys", {"trip", "", 3, "bill"}}, {"assigneeProfileId", "p1"},
         {"enabled", true}, {"priority", 20}},
        {{"id", "w1"}, {"name", "One"}, {"labelKeys", "bill"}, {"enabled", false}, {"priority", 7.5}},
    };
    std::vector<SuggestionCandidate> candidates = {{"p2", {"auto", "wecom", "feishu"}}, {"p1", {"auto"}}};
    std::string language = "zh";
    std::optional<std::string> parent_name;

    // The result points into this object's catalog and workflows, so it must be taken after the
    // last change and not outlive the object: a push_back can move the vector and leave the focus
    // pointer dangling. The focus is catalog[0], so the catalog must not be empty.
    SuggestionFingerprintInputs inputs() const {
        return {&catalog[0], parent_name, &catalog, &workflows, candidates, language};
    }
    std::string fingerprint() const { return compute_suggestion_fingerprint(inputs()); }
};

TEST(SuggestionFingerprint, TheCanonicalTextOfOneFixture) {
    Material m;
    m.catalog[0].description = "账单\n";
    // Here the disabled label is missing from "labels" while its name "Old" still counts among the
    // child names. The keys of w2 shrink from four entries to ["bill","trip"]. The text "bill" of
    // w1 is no array and gives an empty list, and its missing assignee is written as null.
    EXPECT_EQ(suggestion_canonical_text(m.inputs()),
              R"({"focus":{"key":"bill","name":"Bills \"/\" \t","description":"账单\n","examples":"","parentName":null,)"
              R"("childNames":["EU","Old"]},"labels":[["bill","Bills \"/\" \t",null],["bill-eu","EU","bill"],)"
              R"(["trip","旅行",null]],"workflows":[["w1","One",[],null,false,7.5],["w2","Two",["bill","trip"],"p1",true,20]],)"
              R"("candidates":[["p1",["auto"]],["p2",["auto","feishu","wecom"]]],"language":"zh"})");
    EXPECT_EQ(m.fingerprint().size(), 64u);
    // A second run over the same inputs must agree, so building the text may not alter them.
    EXPECT_EQ(m.fingerprint(), compute_suggestion_fingerprint(m.inputs()));
    // A text that is not UTF-8 never makes the dump throw.
    m.catalog[0].name = "bad\xC3";
    EXPECT_NO_THROW(m.fingerprint());
}

// Texts far longer than the text's first estimate, most of them escaped, are written as the
// JSON dump writes them.
TEST(SuggestionFingerprint, LongEscapedTextsAsTheDumpWritesThem) {
    Material m;
    std::string description;
    for (int i = 0; i < 20000; ++i) description += static_cast<char>(i % 0x24);
    m.catalog[0].description = description;
    // Each quote becomes two characters, so 30000 bytes turn into 60000.
    m.parent_name = std::string(30000, '"');
    const std::string text = suggestion_canonical_text(m.inputs());
    // The library's own dump of the single text serves as the reference.
    const auto dumped = [](const std::string& value) { return nlohmann::ordered_json(value).dump(); };
    // The neighbouring keys are part of the searched text, so a value that was cut short or ran on
    // would not be found.
    EXPECT_NE(text.find(R"("description":)" + dumped(description) + R"(,"examples":"")"), std::string::npos);
    EXPECT_NE(text.find(R"("parentName":)" + dumped(*m.parent_name) + R"(,"childNames")"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"(,"language":"zh"})"));
}

TEST(SuggestionFingerprint, InputOrderDoesNotMatter) {
    const Material base;
    Material shuffled;
    // Starts at the second entry because inputs() takes the first as the focus. The two children
    // of "bill" change places here, so the list of child names may not follow the catalog's order.
    std::reverse(shuffled.catalog.begin() + 1, shuffled.catalog.end());
    std::reverse(shuffled.workflows.begin(), shuffled.workflows.end());
    std::reverse(shuffled.candidates.begin(), shuffled.candidates.end());
    // After the reversal above, index 1 is w2. Its keys are now given clean and sorted, so an
    // equal fingerprint also shows that the empty text and the number left no trace.
    shuffled.workflows[1]["labelKeys"] = {"bill", "trip"};
    // Index 1 is now p2, whose channels become feishu, wecom, auto.
    std::reverse(shuffled.candidates[1].second.begin(), shuffled.candidates[1].second.end());
    // The focus label keeps being the first entry of the fixture's own catalogue.
    SuggestionFingerprintInputs inputs = shuffled.inputs();
    // This focus lives outside the catalog passed beside it, so the label has to be taken by its
    // content and not by its address.
    inputs.focus = &base.catalog[0];
    EXPECT_EQ(compute_suggestion_fingerprint(inputs), base.fingerprint());
}

TEST(SuggestionFingerprint, EveryChangeASuggestionDependsOnChangesIt) {
    const std::string base = Material().fingerprint();
    // Each change is applied to a fresh fixture, so a row tests one dependency by itself. The
    // indexes follow the fixture's order: catalog[3] is "trip", workflows[0] is w2 and
    // candidates[1] is p1.
    const struct {
        const char* what;
        void (*change)(Material&);
    } cases[] = {
        {"a renamed label", [](Material& m) { m.catalog[3].name = "Trips"; }},
        {"a disabled label", [](Material& m) { m.catalog[3].enabled = false; }},
        {"a new child",
         [](Material& m) {
             // The new child is disabled and so stays out of "labels". It can change the
             // fingerprint only through the child names of the focus label.
             m.catalog.push_back(suggest_cache_label("bill-us", "US", "bill", false));
         }},
        {"enabled", [](Material& m) { m.workflows[0]["enabled"] = false; }},
        {"priority", [](Material& m) { m.workflows[0]["priority"] = 21; }},
        {"labelKeys", [](Material& m) { m.workflows[0]["labelKeys"] = {"trip"}; }},
        {"a notify option", [](Material& m) { m.candidates[1].second.push_back("orvia"); }},
        {"a parent name", [](Material& m) { m.parent_name = "Top"; }},
        {"the language", [](Material& m) { m.language = "en"; }},
    };
    for (const auto& row : cases) {
        Material changed;
        row.change(changed);
        EXPECT_NE(changed.fingerprint(), base) << row.what;
    }
}

TEST(SuggestionFingerprint, SortsByUtf16Units) {
    Material m;
    // U+FF01 starts with byte EF and the emoji with F0, so sorting by bytes would put U+FF01
    // first. In UTF-16 the emoji begins with the unit D83D, which is below FF01, and the order
    // turns round.
    m.workflows = {{{"id", "\xEF\xBC\x81"}}, {{"id", "\xF0\x9F\x98\x80"}}, {{"id", "a"}}, {{"id", 7}}};
    const std::string text = suggestion_canonical_text(m.inputs());
    const auto at = [&](const std::string& needle) { return text.find(needle); };
    // A number sorts as the empty text, first; the emoji's surrogates come before U+FF01.
    EXPECT_LT(at("[7,"), at("[\"a\""));
    EXPECT_LT(at("[\"a\""), at("[\"\xF0\x9F\x98\x80\""));
    EXPECT_LT(at("[\"\xF0\x9F\x98\x80\""), at("[\"\xEF\xBC\x81\""));
}

// Fingerprints stored in the cache before: a change to how the text is built must keep every one.
TEST(SuggestionFingerprint, KeepsTheFingerprintsOfEarlierReleases) {
    // Builds 500 labels, 200 workflows of 50 keys each and 60 candidates by arithmetic, so the
    // same material comes out on every run.
    const auto large = [](Material& m) {
        m.catalog.clear();
        for (int l = 0; l < 500; ++l) {
            // 7919 shares no factor with 500, so every key from k0 to k499 appears once, in
            // scattered order: k0, k419, k338 and so on. The first label is k0, the focus, and
            // every fifth label after it, starting with the second, is its child. One label in
            // nine is disabled.
            EmailLabel label = suggest_cache_label("k" + std::to_string((l * 7919) % 500), "分类 " + std::to_string(l),
                                                   l % 5 == 1 ? std::optional<std::string>("k0") : std::nullopt,
                                                   l % 9 != 4);
            label.description = "说明 " + std::to_string(l);
            label.examples = l % 2 == 0 ? "例 " + std::to_string(l) : "";
            m.catalog.push_back(std::move(label));
        }
        m.workflows.clear();
        for (int w = 0; w < 200; ++w) {
            json keys = json::array();
            // 17 shares no factor with 500 either, so the 50 keys of one workflow all differ. Some
            // of them name disabled labels.
            for (int k = 0; k < 50; ++k) keys.push_back("k" + std::to_string((w * 31 + k * 17) % 500));
            // The ids are scattered in the same way: 37 and 200 share no factor, so each id comes
            // up once.
            m.workflows.push_back({{"id", "w" + std::to_string((w * 37) % 200)}, {"name", "规则 " + std::to_string(w)},
                                   {"labelKeys", keys}, {"assigneeProfileId", "p" + std::to_string(w % 7)},
                                   {"enabled", w % 3 != 0}, {"priority", w * 10}});
        }
        m.candidates.clear();
        for (int c = 0; c < 60; ++c)
            m.candidates.emplace_back("c" + std::to_string((c * 13) % 60), std::vector<std::string>{"wecom", "auto", "feishu"});
    };
    const struct {
        const char* what;
        void (*change)(Material&);
        const char* fingerprint;
    } cases[] = {
        {"the fixture", [](Material&) {},
         "301039c75c64662bc543fa0899b3a9de68d3881b9e73d1f368a24ae1a3c95e83"},
        {"the largest material a request holds", large,
         "46e0093900ee5ab4e00b8e37775348fae0ab9ad3090bc87c4104e8e5c6ef13b9"},
        {"texts to escape",
         [](Material& m) {
             m.catalog[0].description = std::string("\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x7f \"\\/ 末", 17);
             // The length is passed because the text holds a NUL, at which a plain C string would
             // end after "nul".
             m.catalog[0].examples = std::string("nul\0end", 7);
             // The first and last code points that take two, three and four bytes in UTF-8: U+0080
             // and U+07FF, U+0800 and U+FFFF, U+10000 and U+10FFFF.
             m.catalog[3].name = "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
         },
         "eb7c15f1b3720122cb173be32b894f251071932c3313c59a66597c025baf38a0"},
        {"texts that are not UTF-8",
         [](Material& m) {
             m.catalog[0].name = "bad\xC3";
             // One malformed form after another: an overlong NUL, the surrogate U+D800, a value
             // above U+10FFFF, a three-byte character missing its last byte, and two bytes that
             // never occur in UTF-8.
             m.catalog[0].examples = "\xC0\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xE4\xB8 \xFF\xFE x";
             // A continuation byte with nothing before it, and below a four-byte character without
             // its end.
             m.catalog[1].key = "bill-\x80";
             m.catalog[3].key = "\xF0\x9F\x98";
             m.workflows[0]["labelKeys"] = {"trip\xE4", "trip", "\xED\xBF\xBF"};
             m.candidates[0].second = {"au\xF8to", "auto"};
             m.parent_name = "top\xC1";
         },
         "c7b9d68a42d7fefaa3bdcfc99a114a06dd4e4d1a6c02ffb5d2cc579e4d4e8abe"},
        {"sorts by UTF-16 units",
         [](Material& m) {
             // By bytes these three sort as U+E000, U+FF01, emoji. By UTF-16 units the emoji moves
             // from last to first, since D83D is below E000.
             m.catalog.push_back(suggest_cache_label("\xEF\xBC\x81", "full-width !"));
             m.catalog.push_back(suggest_cache_label("\xF0\x9F\x98\x80", "emoji", "bill"));
             m.catalog.push_back(suggest_cache_label("\xEE\x80\x80", "private use", "bill"));
             // An upper-case B sorts before a lower-case b, so folding the case would change the
             // order.
             m.catalog.push_back(suggest_cache_label("Bill", "upper"));
             m.workflows[0]["labelKeys"] = {"\xEF\xBC\x81", "\xF0\x9F\x98\x80", "b", "\xEE\x80\x80", "B", "b"};
             m.candidates.push_back({"\xF0\x9F\x98\x80", {"\xEF\xBC\x81", "\xF0\x9F\x98\x80"}});
             m.candidates.push_back({"\xEF\xBC\x81", {}});
         },
         "e48a45db02eb1ce520874956b784e6ffc16399394a54738caea57c5bd88d3dbb"},
        {"texts alike in their first eight bytes",
         [](Material& m) {
             // "category" is exactly eight bytes long, so a comparison that looks at eight bytes
             // at a time sees these keys as equal and has to go on to the rest.
             m.catalog.push_back(suggest_cache_label("category_b", "b"));
             m.catalog.push_back(suggest_cache_label("category_a", "a"));
             m.catalog.push_back(suggest_cache_label("category", "none"));
             // Nine bytes, the last one NUL. It differs from "category" by length alone, which
             // padding with zeros would hide.
             m.catalog.push_back(suggest_cache_label(std::string("category\0", 9), "nul"));
             // The same key a second time under another name, so the pinned value also fixes the
             // order of two equal keys.
             m.catalog.push_back(suggest_cache_label("category_a", "a again"));
             m.workflows[0]["labelKeys"] = {
                 "category_b", "categor",  std::string("category\0", 9), "category_a", "category",
                 "category_a", "categorz", "category_b_longer"};
             // "wide-id-" again fills eight bytes. As texts the ids sort as 1, 10, 2 and not by
             // their number.
             m.workflows.push_back({{"id", "wide-id-2"}, {"name", "second"}});
             m.workflows.push_back({{"id", "wide-id-1"}, {"name", "first"}});
             m.workflows.push_back({{"id", "wide-id-10"}, {"name", "tenth"}});
         },
         "54cb1fbe8482d3bb1f04799d4aebf044eb1539bfd01a56f09e241fbdd51f083a"},
        {"workflows naming catalogue keys, once each or not",
         [](Material& m) {
             for (const char* key :
                  {"\xF0\x9F\x98\x80", "\xEF\xBC\x81", "\xEE\x80\x80", "Bill", "category_b_longer",
                   "category_b", "category_a", "category_a", "t"})
                 m.catalog.push_back(suggest_cache_label(key, std::string("name of ") + key));
             const auto workflow = [](const char* id, json keys) {
                 return json{
                     {"id", id}, {"name", id}, {"labelKeys", std::move(keys)}, {"priority", 1}};
             };
             // Names each enabled key of the catalog once and out of order, mixed with an empty
             // text, a number and a null that do not count as keys. The workflows after it each
             // break this in one way: a disabled key, a repeat, a key no label has, and no keys at
             // all.
             m.workflows.push_back(
                 workflow("all known", {"trip", "t", "\xEF\xBC\x81", "category_b", "\xEE\x80\x80",
                                        "category_a", "bill-eu", "Bill", "\xF0\x9F\x98\x80",
                                        "category_b_longer", "bill", "", 4, nullptr}));
             m.workflows.push_back(workflow("a disabled key", {"trip", "bill-old", "bill"}));
             m.workflows.push_back(workflow("a key twice", {"trip", "bill", "trip"}));
             m.workflows.push_back(workflow("an unknown key", {"trip", "category", "bill"}));
             m.workflows.push_back(workflow("no keys", json::array()));
         },
         "b69bed3dad122940e4881f1b54a58a28890198be89f73d7bc00b03eb6c62d127"},
        {"keys that are not UTF-8 beside the replacement character",
         [](Material& m) {
             // Three different keys that read the same once the stray bytes FF and FE are shown as
             // U+FFFD. The workflows below name them in different orders, so the pinned value
             // depends on how such keys are told apart and sorted.
             m.catalog.push_back(suggest_cache_label("\xEF\xBF\xBD", "replacement"));
             m.catalog.push_back(suggest_cache_label("\xFF", "not UTF-8"));
             m.catalog.push_back(suggest_cache_label("\xFE", "not UTF-8 either"));
             m.workflows.push_back(
                 {{"id", "w-bad-1"}, {"labelKeys", {"\xFF", "\xEF\xBF\xBD", "\xFE"}}});
             m.workflows.push_back({{"id", "w-bad-2"}, {"labelKeys", {"\xFE", "\xFF"}}});
         },
         "b48afa53d152c87e887045e28683e3ccc7449c0a658a95594856adfa00e6dfbf"},
        {"values of every kind",
         [](Material& m) {
             // Wrong types in nearly every field: a number for the id, an object for the name, an
             // array for the assignee and a text for enabled.
             m.workflows.push_back({{"id", 7}, {"name", {{"b", 1}, {"a", {1.5, nullptr}}}}, {"labelKeys", {"", 3, nullptr}},
                                    {"assigneeProfileId", json::array()}, {"enabled", "yes"},
                                    {"priority", -0.000001}});
             // The largest unsigned 64-bit number, which would lose digits if it passed through a
             // double.
             m.workflows.push_back({{"id", json::object()}, {"priority", 18446744073709551615u}});
             // This workflow and the next share the id w0, so the value also depends on the order
             // in which equal ids are kept.
             m.workflows.push_back({{"id", "w0"}, {"name", "same id, second"}, {"priority", -9223372036854775807LL}});
             m.workflows.push_back({{"id", "w0"}, {"name", "same id, third"}, {"priority", 1e300}});
             m.workflows.push_back(json("not an object"));
         },
         "a05e8c6d73f67a1dd66c65fe4e25dc7fd05a4b4e55f45e6f55b17e5401f7a52d"},
    };
    for (const auto& row : cases) {
        Material m;
        row.change(m);
        EXPECT_EQ(m.fingerprint(), row.fingerprint) << row.what;
    }
}

TEST(SuggestionCacheAge, SevenDaysToTheSecond) {
    const SysTime now = *parse_rfc3339("2026-03-10T12:00:00.000Z");
    // Exactly seven days old is still fresh, and one millisecond more is not. A time later than
    // now counts as fresh. 14:00 at +02:00 is 12:00 UTC, the same moment as now, so the offset has
    // to be applied. Texts that are no time, null and plain numbers are never fresh.
    const struct {
        json updated_at;
        bool fresh;
    } cases[] = {
        {"2026-03-03T12:00:00.000Z", true},  {"2026-03-03T11:59:59.000Z", false},
        {"2026-03-03T11:59:59.999Z", false}, {"2026-03-11T00:00:00Z", true},
        {"2026-03-10T14:00:00+02:00", true}, {"yesterday", false},
        {nullptr, false},                    {1773144000, false},
    };
    for (const auto& row : cases) EXPECT_EQ(is_suggestion_fresh(row.updated_at, now), row.fresh) << row.updated_at.dump();
}

}  // namespace
}  // namespace corvane

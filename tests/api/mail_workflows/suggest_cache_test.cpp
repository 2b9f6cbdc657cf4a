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

    SuggestionFingerprintInputs inputs() const {
        return {&catalog[0], parent_name, &catalog, &workflows, candidates, language};
    }
    std::string fingerprint() const { return compute_suggestion_fingerprint(inputs()); }
};

TEST(SuggestionFingerprint, TheCanonicalTextOfOneFixture) {
    Material m;
    m.catalog[0].description = "账单\n";
    EXPECT_EQ(suggestion_canonical_text(m.inputs()),
              R"({"focus":{"key":"bill","name":"Bills \"/\" \t","description":"账单\n","examples":"","parentName":null,)"
              R"("childNames":["EU","Old"]},"labels":[["bill","Bills \"/\" \t",null],["bill-eu","EU","bill"],)"
              R"(["trip","旅行",null]],"workflows":[["w1","One",[],null,false,7.5],["w2","Two",["bill","trip"],"p1",true,20]],)"
              R"("candidates":[["p1",["auto"]],["p2",["auto","feishu","wecom"]]],"language":"zh"})");
    EXPECT_EQ(m.fingerprint().size(), 64u);
    EXPECT_EQ(m.fingerprint(), compute_suggestion_fingerprint(m.inputs()));
    // A text that is not UTF-8 never makes the dump throw.
    m.catalog[0].name = "bad\xC3";
    EXPECT_NO_THROW(m.fingerprint());
}

TEST(SuggestionFingerprint, InputOrderDoesNotMatter) {
    const Material base;
    Material shuffled;
    std::reverse(shuffled.catalog.begin() + 1, shuffled.catalog.end());
    std::reverse(shuffled.workflows.begin(), shuffled.workflows.end());
    std::reverse(shuffled.candidates.begin(), shuffled.candidates.end());
    shuffled.workflows[1]["labelKeys"] = {"bill", "trip"};
    std::reverse(shuffled.candidates[1].second.begin(), shuffled.candidates[1].second.end());
    // The focus label keeps being the first entry of the fixture's own catalogue.
    SuggestionFingerprintInputs inputs = shuffled.inputs();
    inputs.focus = &base.catalog[0];
    EXPECT_EQ(compute_suggestion_fingerprint(inputs), base.fingerprint());
}

TEST(SuggestionFingerprint, EveryChangeASuggestionDependsOnChangesIt) {
    const std::string base = Material().fingerprint();
    const struct {
        const char* what;
        void (*change)(Material&);
    } cases[] = {
        {"a renamed label", [](Material& m) { m.catalog[3].name = "Trips"; }},
        {"a disabled label", [](Material& m) { m.catalog[3].enabled = false; }},
        {"a new child",
         [](Material& m) {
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
    m.workflows = {{{"id", "\xEF\xBC\x81"}}, {{"id", "\xF0\x9F\x98\x80"}}, {{"id", "a"}}, {{"id", 7}}};
    const std::string text = suggestion_canonical_text(m.inputs());
    const auto at = [&](const std::string& needle) { return text.find(needle); };
    // A number sorts as the empty text, first; the emoji's surrogates come before U+FF01.
    EXPECT_LT(at("[7,"), at("[\"a\""));
    EXPECT_LT(at("[\"a\""), at("[\"\xF0\x9F\x98\x80\""));
    EXPECT_LT(at("[\"\xF0\x9F\x98\x80\""), at("[\"\xEF\xBC\x81\""));
}

TEST(SuggestionCacheAge, SevenDaysToTheSecond) {
    const SysTime now = *parse_rfc3339("2026-03-10T12:00:00.000Z");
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

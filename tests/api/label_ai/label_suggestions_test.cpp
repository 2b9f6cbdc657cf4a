// Reading the AI's proposed catalogue: names cleaned and claimed once across labels and
// sub-labels, palette colours by the AI's order, counts, examples, the recommended flag and the
// stable order; and the route that samples the team's mail for it, against the stand-in.
#include "api/label_ai/label_suggestions.h"

#include <gtest/gtest.h>

#include "api/label_ai/label_ai_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LabelAiWorld;

// Reduces the parsed entries to their names in result order, so one vector comparison checks
// content, number and order together.
std::vector<std::string> names(const std::vector<LabelSuggestion>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name);
    return out;
}

// Builds one entry of the AI's answer. `fields` is merged over the name, so a test spells out just
// the keys it is about and the parser has to fill in the rest.
json group(const std::string& name, json fields = json::object()) {
    json entry = {{"name", name}};
    entry.update(fields);
    return entry;
}

TEST(ParseLabelSuggestions, EntryFields) {
    // 600 characters exceed both text limits checked below, 500 for the description and 200 for
    // the note.
    const std::string long_text(600, 'd');
    struct Case {
        const char* what;
        json entry;
        std::string name, color;
        std::uint64_t count;
        bool recommended;
    };
    // Each row changes one property and still checks the other results, so the defaults are pinned
    // too: index 0 gives amber, a missing count is 0 and a missing flag means recommended. Counts
    // are truncated, not rounded (7.5 gives 7, " 12.9 " gives 12), negative or unreadable ones
    // become 0, and 1e30 is held at the largest 64-bit value. In the 25-character name the
    // twentieth character is a blank, so the cut is trimmed again and 19 letters remain.
    const Case cases[] = {
        {"full-width comma", group("账单，发票"), "账单 发票", "amber", 0, true},
        {"ASCII comma and blanks", group("  a,b  "), "a b", "amber", 0, true},
        {"25 characters cut to 20 and trimmed", group("abcdefghijklmnopqrs uvwxy"), "abcdefghijklmnopqrs", "amber", 0, true},
        {"palette colour kept", group("x", {{"color", "rose"}}), "x", "rose", 0, true},
        {"capital colour replaced", group("x", {{"color", "Rose"}}), "x", "amber", 0, true},
        {"colour outside the palette", group("x", {{"color", "red"}}), "x", "amber", 0, true},
        {"count 7.5", group("x", {{"count", 7.5}}), "x", "amber", 7, true},
        {"count text", group("x", {{"count", " 12.9 "}}), "x", "amber", 12, true},
        {"count -3", group("x", {{"count", -3}}), "x", "amber", 0, true},
        {"count abc", group("x", {{"count", "abc"}}), "x", "amber", 0, true},
        {"count 1e30", group("x", {{"count", 1e30}}), "x", "amber", std::numeric_limits<std::uint64_t>::max(), true},
        {"count text inf", group("x", {{"count", "inf"}}), "x", "amber", 0, true},
        {"recommended no", group("x", {{"recommended", "no"}}), "x", "amber", 0, true},
        {"recommended false", group("x", {{"recommended", false}}), "x", "amber", 0, false},
    };
    for (const Case& c : cases) {
        // The set collects claimed names and most rows use the name "x", so each case needs a
        // fresh set; with a shared one the second "x" would be refused as taken.
        std::unordered_set<std::string> used;
        auto item = parse_suggested_group(c.entry, used, 0, false);
        ASSERT_TRUE(item) << c.what;
        EXPECT_EQ(item->name, c.name) << c.what;
        EXPECT_EQ(item->color, c.color) << c.what;
        EXPECT_EQ(item->count, c.count) << c.what;
        EXPECT_EQ(item->recommended, c.recommended) << c.what;
    }
    std::unordered_set<std::string> used;
    // The examples list mixes the kinds of entry to be dropped: " a " is trimmed to "a", 5 is not
    // text, the second "a" is a repeat and "" is empty. That leaves a, b, c, d, of which the first
    // three are kept.
    auto item = parse_suggested_group(
        group("x", {{"description", "  " + long_text}, {"note", long_text},
                    {"examples", {" a ", "b", 5, "a", "", "c", "d"}}}),
        used, 0, false);
    ASSERT_TRUE(item);
    // A full 500 letters are expected although the text began with two blanks, so trimming has to
    // come before the cut; the other way round would leave 498.
    EXPECT_EQ(item->description, long_text.substr(0, 500));
    EXPECT_EQ(item->note, long_text.substr(0, 200));
    EXPECT_EQ(item->examples, (std::vector<std::string>{"a", "b", "c"}));
    // A name made of separators and blanks is empty once cleaned. A numeric name, a plain string
    // and a list have no usable name either, and each gives no entry rather than a failure.
    for (const json& nameless : {group("  ,， "), json{{"name", 5}}, json("text"), json::array()})
        EXPECT_FALSE(parse_suggested_group(nameless, used, 0, false)) << nameless;
}

TEST(ParseLabelSuggestions, NamesAreClaimedOnceAcrossTheAnswer) {
    // The parent claims its name before its sub-labels are read, so the nested "Bills" is refused.
    // The later top-level "bills" and "INVOICES" fall to the same set, which ignores case and also
    // holds the names claimed by sub-labels.
    json children = json::array();
    children.push_back(group("Bills"));       // the parent's own name
    children.push_back(group("Invoices"));
    children.push_back(group("Receipts", {{"children", {group("deep")}}}));
    const json data = {{"groups",
                        {group("Bills", {{"children", children}}), group("bills"), group("INVOICES"),
                         group("Travel", {{"color", "sky"}, {"children", {group("x1"), group("x2")}}})}}};
    auto parsed = parse_label_suggestions(data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(names(*parsed), (std::vector<std::string>{"Bills", "Travel"}));
    EXPECT_EQ(names((*parsed)[0].children), (std::vector<std::string>{"Invoices", "Receipts"}));
    // "Receipts" came with a sub-label of its own; the catalogue has two levels, so "deep" is
    // dropped.
    EXPECT_TRUE((*parsed)[0].children[1].children.empty());
    // Colours follow the AI's order: Bills 0, its sub-labels from 1; Travel is the second kept label.
    EXPECT_EQ((*parsed)[0].color, "amber");
    // The refused "Bills" uses up no colour: Invoices, second in the list but first kept, takes
    // index 1 and Receipts takes index 2.
    EXPECT_EQ((*parsed)[0].children[0].color, "emerald");
    EXPECT_EQ((*parsed)[0].children[1].color, "indigo");
    // A valid colour from the AI wins over the one its position would give.
    EXPECT_EQ((*parsed)[1].color, "sky");
    // Sub-labels count on from their parent's index. Travel has index 1, so x1 gets index 2, the
    // same indigo as Receipts under Bills.
    EXPECT_EQ((*parsed)[1].children[0].color, "indigo");
}

TEST(ParseLabelSuggestions, ListsLimitsAndOrder) {
    json twelve = json::array();
    for (int i = 0; i < 12; ++i) twelve.push_back(group(fmt::format("L{}", i)));
    // Without `groups` the list is read from `suggestions`. The twelve entries are equal in flag
    // and count, so sorting leaves them in place and the limit of ten keeps L0 to L9.
    auto parsed = parse_label_suggestions({{"suggestions", twelve}});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), 10u);
    EXPECT_EQ(parsed->back().name, "L9");
    EXPECT_EQ(parsed->back().color, "amber");  // index 9 wraps round the palette

    json many_children = json::array();
    for (int i = 0; i < 12; ++i) many_children.push_back(group(fmt::format("c{}", i)));
    // The limit of ten holds for the sub-labels of one parent as well.
    parsed = parse_label_suggestions({{"groups", {group("p", {{"children", many_children}})}}});
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[0].children.size(), 10u);

    parsed = parse_label_suggestions(
        {{"groups", {group("a", {{"recommended", false}, {"count", 50}}), group("b", {{"count", 1}}),
                     group("c", {{"count", 9}}), group("d", {{"count", 1}})}}});
    ASSERT_TRUE(parsed);
    // Recommended entries come first, then higher counts, then the AI's order. So "a" is last in
    // spite of its 50, and "b" stays ahead of "d" with the same count of 1.
    EXPECT_EQ(names(*parsed), (std::vector<std::string>{"c", "b", "d", "a"}));

    const std::string none = "AI 没有给出分类建议，请再试一次";
    // Answers that leave no usable label. In the first one `groups` is an empty list but still a
    // list, so the good entry under `suggestions` is not consulted.
    for (const json& data : {json{{"groups", json::array()}, {"suggestions", {group("x")}}},
                             json{{"groups", {group(" ")}}}, json{{"groups", "x"}}, json::object(),
                             json::array(), json("text"), json{{"groups", {"a", 1, nullptr}}}}) {
        auto failed = parse_label_suggestions(data);
        ASSERT_FALSE(failed) << data;
        EXPECT_EQ(failed.error().status, 502);
        EXPECT_EQ(failed.error().message, none);
    }
    // `groups` not a list falls back to `suggestions`.
    parsed = parse_label_suggestions({{"groups", "x"}, {"suggestions", {group("y")}}});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(names(*parsed), std::vector<std::string>{"y"});
}

class SuggestLabels : public LabelAiWorld {
protected:
    // Scripts one successful workflow reply around `data`. It is used up by a single call, so a
    // test that calls the route repeatedly scripts a reply before each call.
    void script_suggestion(json data) {
        standin->script({{"name", "tessaline-label-suggestion"},
                         {"reply", {{"body", {{"success", true}, {"data", std::move(data)}}}}},
                         {"times", 1}});
    }
    std::vector<json> suggestion_inputs() {
        std::vector<json> out;
        for (const auto& sent : standin->requests("/workflow/*/tessaline-label-suggestion"))
            out.push_back(sent["body"]["input"]);
        return out;
    }
};

TEST_F(SuggestLabels, SendsTheNewestVisibleMailAndTheRequirements) {
    // The label is visible to a random profile id, so the caller is not among those allowed to see
    // mail that carries it.
    seed_label("secret", {{"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}});
    // A higher index means newer mail, which makes the hidden mail 69 the first candidate for the
    // sample.
    const auto ids = seed_many(70, [](int i) {
        return i == 69 ? json{{"subject", "hidden"}, {"ai_labels", {"secret"}}}
                       : json{{"subject", fmt::format("Mail {}", i)}, {"ai_summary", "s"}};
    });
    for (bool gateway_hides : {false, true}) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", gateway_hides}});
        // Clearing the request log lets the second pass expect exactly one workflow call and read
        // it at index 0.
        standin->control("DELETE", "requests");
        script_suggestion({{"groups", {group("Bills", {{"count", 3}})}}});
        const std::string requirements(600, 'r');
        const auto answer = call("POST", "onboarding/labels/suggest",
                                 json{{"requirements", "  " + requirements}}.dump(), "en");
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        const auto inputs = suggestion_inputs();
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_EQ(inputs[0]["language"], "en");
        // The two leading blanks are trimmed before the cut to 500, otherwise the text sent would
        // start with them.
        EXPECT_EQ(inputs[0]["requirements"], requirements.substr(0, 500));
        const json& mails = inputs[0]["sample_emails"];
        // The hidden newest mail is left out whether or not the gateway hides it.
        const std::size_t sent = gateway_hides ? 60u : 59u;
        ASSERT_EQ(mails.size(), sent) << gateway_hides;
        EXPECT_EQ(mails[0]["id"], ids[68]);
        EXPECT_EQ(mails[0]["subject"], "Mail 68");
        // Checking the number of fields makes the test fail if more of a mail starts to be sent to
        // the AI.
        EXPECT_EQ(mails[0].size(), 6u);
        // The total is the gateway's own count, so it includes the hidden mail unless the gateway
        // hides it.
        EXPECT_EQ(answer.body["total"], gateway_hides ? 69 : 70);
        EXPECT_EQ(answer.body["sample"], sent);
        EXPECT_EQ(answer.body["suggestions"][0],
                  (json{{"name", "Bills"}, {"description", ""}, {"color", "amber"}, {"count", 3},
                        {"examples", json::array()}, {"recommended", true}, {"note", ""},
                        {"children", json::array()}}));
        // The order of keys is lost once the body is parsed, so the raw text is checked; `rfind`
        // from position 0 acts as a starts-with test.
        EXPECT_EQ(answer.raw.body.rfind("{\"total\":", 0), 0u);
        const auto sent_body = standin->requests("/workflow/*/tessaline-label-suggestion")[0]["body"];
        EXPECT_EQ(sent_body["mode"], "preview");
        EXPECT_EQ(sent_body["resource"], (json{{"type", "team"}, {"id", team_id}}));
    }
    // Blank requirements are not sent at all, nor are unreadable bodies a failure.
    for (const std::string body : {R"({"requirements": "   "})", R"({"requirements": 5})", "not json", ""}) {
        script_suggestion({{"groups", {group("Bills")}}});
        const auto answer = call("POST", "onboarding/labels/suggest", body);
        ASSERT_EQ(answer.status, 200) << body;
        // The log is not cleared in this loop, so the newest input is the one that belongs to this
        // body.
        EXPECT_FALSE(suggestion_inputs().back().contains("requirements")) << body;
    }
}

TEST_F(SuggestLabels, NoSampleNoAiCall) {
    // All mail deleted, and (below) all of it hidden from the caller.
    seed_many(3, [](int) { return json{{"deleted_at", "2026-03-03T00:00:00.000Z"}}; });
    auto answer = post("onboarding/labels/suggest", json::object());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // Deleted mail does not count towards the total, whereas the hidden mail further down does: it
    // gives a total of 2 with an empty sample.
    EXPECT_EQ(answer.body, (json{{"total", 0}, {"sample", 0}, {"suggestions", json::array()}}));
    seed_label("secret", {{"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}});
    seed_many(2, [](int) { return json{{"ai_labels", {"secret"}}}; });
    answer = post("onboarding/labels/suggest", json::object());
    EXPECT_EQ(answer.body, (json{{"total", 2}, {"sample", 0}, {"suggestions", json::array()}}));
    EXPECT_TRUE(suggestion_inputs().empty());
}

TEST_F(SuggestLabels, AnAnswerWithoutAUsableLabel) {
    // The two mails are visible, so the request gets past the empty-sample exit and the failure
    // comes from the AI's answer.
    seed_many(2, [](int) { return json::object(); });
    script_suggestion({{"groups", {group("  ")}}});
    auto answer = post("onboarding/labels/suggest", json::object());
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, (json{{"error", "AI 没有给出分类建议，请再试一次"}}));
}

class SuggestLabelsMember : public SuggestLabels {
protected:
    std::string role() const override { return "member"; }
};

// The empty request list shows that the role is checked before any mail is read.
TEST_F(SuggestLabelsMember, OnlyTheTeamsAdministrator) {
    auto answer = post("onboarding/labels/suggest", json::object());
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, (json{{"error", "只有本团队管理者或账户管理员可以生成分类"}}));
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
}

class SuggestLabelsAppOff : public SuggestLabels {
protected:
    bool app_on() const override { return false; }
};

// The role is the one the successful tests use, so this refusal comes from the app switch alone,
// again before mail is read.
TEST_F(SuggestLabelsAppOff, RefusedWhileTheAppIsOff) {
    auto answer = post("onboarding/labels/suggest", json::object());
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, (json{{"error", "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。"}}));
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
}

}  // namespace
}  // namespace corvane

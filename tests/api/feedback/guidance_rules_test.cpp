// What confirming a handling rule relies on: composing rule lists and their content, the shared
// to-do work, and the reads of a guidance version and of a mail's work against the stand-in.
#include "api/feedback/guidance_rules.h"

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "support/email_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// The action type is fixed, so two rules built here can differ only in sender domain and note.
// That lets the composing tests tell rules apart by their notes.
GuidanceRule rule(std::string domain, std::string note) {
    GuidanceRule r;
    r.sender_domain = std::move(domain);
    r.note = std::move(note);
    r.action_type = "fyi";
    return r;
}

std::vector<std::string> guidance_rules_notes(const std::vector<GuidanceRule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.note);
    return out;
}

TEST(FeedbackGuidanceRules, SharedTodoWork) {
    const struct {
        json work;
        bool shared;
    } cases[] = {
        {{{"status", "todo"}, {"email_count", 1}}, false},
        {{{"status", "todo"}, {"email_count", 2}}, true},
        {{{"status", "done"}, {"email_count", 5}}, false},
        {{{"status", "todo"}, {"email_count", 2.5}}, false},
        {{{"status", "todo"}, {"email_count", "3"}}, false},
        {{{"status", "todo"}, {"email_count", -3}}, false},
        {{{"status", "Todo"}, {"email_count", 3}}, false},
        {{{"status", "todo"}}, false},
    };
    for (const auto& row : cases) EXPECT_EQ(shared_todo_work(row.work).has_value(), row.shared) << row.work.dump();
    // A mail without any work can be passed straight in, so callers need no check of their own
    // first.
    EXPECT_FALSE(shared_todo_work(std::nullopt));
}

TEST(FeedbackGuidanceRules, ComposingRuleLists) {
    const std::vector<GuidanceRule> rules = {rule("a.com", "one"), rule("", "two"), rule("b.com", "three")};
    const json examples = json::array({guidance_rule_to_json(rules[0])});
    // Content that is null starts as an empty object, so a first rule can be stored before any
    // guidance exists.
    EXPECT_EQ(content_with_examples(nullptr, {rules[0]}), json({{"examples", examples}}));
    EXPECT_EQ(content_with_examples(json::object(), {rules[0]}), json({{"examples", examples}}));
    // A list has no keys to keep and gives way to a fresh object. Having no rules still writes an
    // empty examples list; the key is not left out.
    EXPECT_EQ(content_with_examples(json::array({1}), {}), json({{"examples", json::array()}}));
    // The old examples are replaced, not added to, while the other keys stay. A caller must
    // therefore pass the full rule list, or the rules it omits are lost.
    EXPECT_EQ(content_with_examples({{"background", "x"}, {"examples", {"old"}}}, {rules[0]}),
              json({{"background", "x"}, {"examples", examples}}));

    // A repeated position gives its rule once, and position 7, beyond the three rules, is dropped
    // without an error.
    EXPECT_EQ(guidance_rules_notes(rules_at_positions(rules, {0, 0, 7})),
              (std::vector<std::string>{"one"}));
    // The result follows the order of the rule list, not that of the positions: asking for 2 and
    // then 0 gives "one" before "three".
    EXPECT_EQ(guidance_rules_notes(rules_at_positions(rules, {2, 0})),
              (std::vector<std::string>{"one", "three"}));
    // The keys cover the list plus the optional extra rule, so either part may be absent.
    EXPECT_EQ(rule_keys({}, rules[1]), (std::vector<std::string>{guidance_rule_key(rules[1])}));
    EXPECT_EQ(rule_keys(rules, std::nullopt).size(), 3u);
    // Removal goes by key and not by position: the keys of "three" and "one" are gathered, and
    // only "two" is left.
    EXPECT_EQ(guidance_rules_notes(rules_without_keys(rules, rule_keys({rules[2]}, rules[0]))),
              (std::vector<std::string>{"two"}));
}

class FeedbackGuidanceReads : public test_support::EmailWorld {
protected:
    // The total grows over the whole test, so later checks compare against all earlier reads. Rows
    // put in through the control calls are not counted.
    std::size_t reads(const std::string& table) { return standin->requests("*/" + table).size(); }
};

TEST_F(FeedbackGuidanceReads, WorkOfMail) {
    const RequestContext ctx = context();
    const std::string lonely = seed_mail();
    auto none = load_work_of_mail(ctx, lonely);
    // Two levels are checked here: the outer result says whether the read worked, the inner
    // optional whether the mail has a work.
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(*none);
    EXPECT_EQ(reads("work_emails"), 1u);
    // The link is read first, and without one the second read is saved.
    EXPECT_EQ(reads("works"), 0u);

    const std::string linked = seed_mail();
    const std::string work_id = new_uuid_v4();
    standin->control("POST", "rows/works",
                     {{"id", work_id}, {"organization_id", organization_id}, {"team_id", team_id},
                      {"title", "Pay the bill"}, {"status", "todo"}, {"email_count", 3}});
    standin->control("POST", "rows/work_emails",
                     {{"work_id", work_id}, {"email_id", linked}, {"organization_id", organization_id},
                      {"team_id", team_id}});
    auto work = load_work_of_mail(ctx, linked);
    ASSERT_TRUE(work) << work.error().message;
    ASSERT_TRUE(*work);
    EXPECT_EQ((**work)["title"], "Pay the bill");
    EXPECT_TRUE(shared_todo_work(*work));
    EXPECT_EQ(reads("works"), 1u);

    // A link whose work id is not a text: none, without reading the works.
    standin->fault({{"path", "*/work_emails"}, {"status", 200}, {"body", json::array({{{"work_id", nullptr}}})},
                    {"times", 1}});
    // The fault replaces the answer of a single link read, so the mail linked above now looks
    // unlinked. The count of works reads staying at 1 proves the early exit.
    auto unlinked = load_work_of_mail(ctx, linked);
    ASSERT_TRUE(unlinked);
    EXPECT_FALSE(*unlinked);
    EXPECT_EQ(reads("works"), 1u);

    // The link reads normally again, and now the work itself fails. The gateway's 500 must come
    // out as an error with status 502, or a failed read would pass for a mail without a work.
    standin->fault({{"path", "*/works"}, {"status", 500}, {"times", 1}});
    auto failed = load_work_of_mail(ctx, linked);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
}

TEST_F(FeedbackGuidanceReads, GuidanceVersionOfAStatus) {
    const RequestContext ctx = context();
    const std::string draft = new_uuid_v4();
    standin->control("POST", "rows/ai_guidance_versions",
                     {{"id", draft}, {"organization_id", organization_id}, {"team_id", team_id},
                      {"status", "draft"}, {"version_no", 2}, {"revision", 5}, {"content", {{"background", "b"}}}});
    // Only a draft is stored, so asking for the active version succeeds with nothing in it.
    auto active = load_feedback_guidance_version(ctx, "active");
    ASSERT_TRUE(active);
    EXPECT_FALSE(*active);
    auto found = load_feedback_guidance_version(ctx, "draft");
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((**found)["id"], draft);
    EXPECT_EQ((**found)["revision"], 5);
    std::vector<std::string> keys;
    const json sent = standin->requests("*/ai_guidance_versions");
    // The last request is the one for the draft. Its first four query keys are compared in order,
    // organization and team filters ahead of the status; parameters after them are left open.
    for (const auto& pair : sent.back()["query"]) keys.push_back(pair[0]);
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"organization_id.eq", "team_id.eq", "status.eq", "select"}));
}

}  // namespace
}  // namespace corvane

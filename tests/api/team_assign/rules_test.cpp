// The forms of an auto-assign rule as tables, then the list the auto-assign page reads and the
// link replacement against the gateway stand-in.
#include "api/team_assign/rules.h"

#include <gtest/gtest.h>

#include "api/mail_workflows/workflow_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// One table row is turned into three forms: the page form with its webhook channels, the workflow
// form with notifyVia, and a summary struct with cleaned values.
TEST(AssignRuleForms, PageWorkflowAndFeedbackForms) {
    // The label keys hold a padded, a duplicate and an empty entry on purpose: the page and
    // workflow forms pass them through untouched, and only the summary cleans them.
    const json row = {{"id", "r1"}, {"name", "Bills"}, {"enabled", true}, {"priority", 10},
                      {"app_ids", {"us:x"}}, {"label_keys", {" a ", "a", ""}}, {"assignee_profile_id", "p"},
                      {"created_at", "c"}, {"updated_at", "u"}};
    // The entry under the empty key shows what happens to a row whose id is not a string: {"id",
    // 3} is looked up as "" and picks up "odd".
    const RuleTargets targets = {{"r1", {"c1", "c2", "c3"}}, {"", {"odd"}}};
    EXPECT_EQ(team_assign_rule_json(row, targets),
              (json{{"id", "r1"}, {"name", "Bills"}, {"enabled", true}, {"priority", 10}, {"appIds", {"us:x"}},
                    {"labelKeys", {" a ", "a", ""}}, {"assigneeProfileId", "p"},
                    {"webhookChannelIds", {"c1", "c2", "c3"}}, {"createdAt", "c"}, {"updatedAt", "u"}}));
    // A rule without links gets an empty array, not null, whereas a missing app_ids column reads
    // as null.
    EXPECT_EQ(team_assign_rule_json({{"id", "r2"}}, targets)["webhookChannelIds"], json::array());
    EXPECT_EQ(team_assign_rule_json({{"id", 3}}, targets)["webhookChannelIds"], json({"odd"}));
    EXPECT_TRUE(team_assign_rule_json(json::object(), {})["appIds"].is_null());
    EXPECT_EQ(assign_rule_workflow_json(row),
              (json{{"id", "r1"}, {"name", "Bills"}, {"enabled", true}, {"priority", 10},
                    {"labelKeys", {" a ", "a", ""}}, {"assigneeProfileId", "p"}, {"notifyVia", "auto"}}));

    const AssignRuleSummary summary = assign_rule_from_row(row);
    // " a " is trimmed to "a", the second "a" is then a duplicate, and "" is dropped.
    EXPECT_EQ(summary.label_keys, std::vector<std::string>{"a"});
    // A rule is on unless the row says false: a missing column and a null both count as enabled.
    EXPECT_TRUE(assign_rule_from_row({{"id", 1}}).enabled);
    EXPECT_EQ(assign_rule_from_row({{"id", 1}}).id, "");
    EXPECT_FALSE(assign_rule_from_row({{"enabled", false}}).enabled);
    EXPECT_TRUE(assign_rule_from_row({{"enabled", nullptr}}).enabled);

    // Only whole numbers count, so 7.5 and null are skipped and 5 wins; 7.5 is not rounded down to
    // 7.
    EXPECT_EQ(highest_assign_rule_priority({{{"priority", 5}}, {{"priority", 7.5}}, {{"priority", nullptr}}}), 5);
    EXPECT_EQ(highest_assign_rule_priority({}), std::nullopt);
    // A numeric string is not a priority either, and with nothing usable left the answer is empty
    // rather than 0.
    EXPECT_EQ(highest_assign_rule_priority({{{"priority", nullptr}}, {{"priority", "9"}}}), std::nullopt);
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer. It is skipped
    // instead of wrapping to -1, which would beat -4.
    EXPECT_EQ(highest_assign_rule_priority({{{"priority", -4}}, {{"priority", 18446744073709551615u}}}), -4);
}

class AssignRuleList : public test_support::WorkflowWorld {
protected:
    std::string add_rule(json fields = json::object()) {
        json row = {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"name", "r-" + new_uuid_v4().substr(0, 8)}, {"enabled", true}, {"priority", 10},
                    {"label_keys", {"bill"}}, {"assignee_profile_id", bob}};
        row.update(fields);
        standin->control("POST", "rows/team_work_assign_rules", row);
        return row["id"];
    }
};

// The same world seen by a plain member; overriding role() is the only difference.
class MemberAssignRuleList : public AssignRuleList {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(AssignRuleList, TheListGivesRulesAndEverythingTheEditorOffers) {
    json rows = json::array();
    // Creates 250 rows to go past the 200 the list returns. r0 and r1 share priority 10 and the
    // rest get 22 to 269, so these two lead and their creation times alone decide between them: r1
    // is a day older.
    for (int i = 0; i < 250; ++i)
        rows.push_back({{"organization_id", organization_id}, {"team_id", team_id}, {"name", "r" + std::to_string(i)},
                        {"priority", i < 2 ? 10 : 20 + i}, {"label_keys", {"bill"}},
                        {"created_at", i == 0 ? "2026-01-02T00:00:00.000Z" : "2026-01-01T00:00:00.000Z"}});
    standin->control("POST", "rows/team_work_assign_rules", rows);
    // A disabled label, which must not appear among the labels offered below.
    standin->control("POST", "rows/email_labels", {{"organization_id", organization_id}, {"team_id", team_id},
                                                   {"key", "off"}, {"name", "off"}, {"enabled", false}});
    // Of the three channels only this one is offered. Being disabled does not hide it, while a
    // channel owned by a rule and one with another provider are left out. Its null hint becomes an
    // empty string.
    const std::string paused = add_channel({{"enabled", false}, {"webhook_hint", nullptr}});
    add_channel({{"owner_rule_id", new_uuid_v4()}});
    add_channel({{"provider", "feishu"}});
    // An organization owner without a team row is no option; Bob (active) is.
    const std::string owner = new_uuid_v4();
    standin->control("POST", "rows/organization_members",
                     {{"organization_id", organization_id}, {"profile_id", owner}, {"role", "owner"}, {"status", "active"}});
    for (const std::string& id : {bob, owner}) {
        standin->control("POST", "rows/profiles", {{"id", id}, {"display_name", id == bob ? "Bob" : "Olga"}});
        standin->control("POST", "memberships",
                         {{"profile_id", id}, {"organization_id", organization_id}, {"team_id", team_id}, {"role", "member"}});
    }

    auto answer = call("GET", "team-assign-rules");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    ASSERT_EQ(answer.body["rules"].size(), 200u);
    EXPECT_EQ(answer.body["rules"][0]["name"], "r1");  // equal priority: the older first
    EXPECT_EQ(answer.body["rules"][1]["name"], "r0");
    EXPECT_EQ(answer.body["labels"], json({{{"key", "bill"}, {"name", "bill"}, {"color", "violet"}, {"parentKey", nullptr}},
                                           {{"key", "trip"}, {"name", "trip"}, {"color", "violet"}, {"parentKey", nullptr}}}));
    EXPECT_EQ(answer.body["webhookOptions"],
              json({{{"id", paused}, {"name", "Hook"}, {"hint", ""}, {"enabled", false}}}));
    EXPECT_EQ(answer.body["members"], json({{{"id", bob}, {"name", "Bob"}, {"email", nullptr}, {"role", "member"}}}));
    EXPECT_EQ(answer.body["apps"], json::array());
    EXPECT_EQ(answer.body["canManage"], true);
    // Searches the raw text, so the word would be found in a key or a value at any depth.
    EXPECT_EQ(answer.raw.body.find("sealed"), std::string::npos);
}

TEST_F(MemberAssignRuleList, AMemberReadsWithoutManaging) {
    add_rule();
    auto answer = call("GET", "team-assign-rules");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["rules"].size(), 1u);
    EXPECT_EQ(answer.body["canManage"], false);
}

TEST_F(AssignRuleList, ThePersonalSpaceReadsNothing) {
    json account = shell_account("team_admin");
    account["activeSpace"]["spaceKind"] = "personal";
    script_shell(account);
    add_rule();
    // Clears the record after the set-up, so the check at the end sees just what the list call
    // requested.
    forget_requests();
    auto answer = call("GET", "team-assign-rules");
    EXPECT_EQ(answer.body, (json{{"rules", json::array()}, {"apps", json::array()}, {"labels", json::array()},
                                 {"webhookOptions", json::array()}, {"members", json::array()}, {"canManage", false}}));
    // A rule does exist, so the empty answer comes from the kind of space, without the rules table
    // being read.
    EXPECT_TRUE(requests_to("team_work_assign_rules", "GET").empty());
}

TEST_F(AssignRuleList, LoadersAndLinkReplacement) {
    // Three rules that differ in one respect each: this one has labels, the next has only an app,
    // the last is disabled. The label key loader returns just the first, while the full loader
    // returns all three.
    const std::string labelled = add_rule({{"priority", 5}});
    add_rule({{"label_keys", json::array()}, {"app_ids", {"us:x"}}});
    add_rule({{"enabled", false}});
    const RequestContext ctx = context();
    auto keys = load_assign_rule_label_keys(ctx);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ((*keys)[0]["id"], labelled);
    auto rules = load_team_assign_rules(ctx);
    ASSERT_EQ(rules->size(), 3u);
    EXPECT_EQ((*rules)[0]["notifyVia"], "auto");
    EXPECT_EQ(team_assign_rules_or_empty(ctx).size(), 3u);

    const std::string a = add_channel(), b = add_channel();
    // The third argument is the new set of channels and the last is the set linked before, which
    // is what gets restored if the insert fails.
    ASSERT_TRUE(replace_assign_rule_webhook_targets(ctx, labelled, {a, b}, {}));
    EXPECT_EQ(load_assign_rule_webhook_targets(ctx)->at(labelled), (std::vector<std::string>{a, b}));
    // A failing insert puts the previous links back and answers the error.
    standin->fault({{"path", "*/team_work_rule_webhook_targets"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    auto failed = replace_assign_rule_webhook_targets(ctx, labelled, {b}, {a, b});
    // The gateway's 500 is reported to the caller as 502.
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_EQ(load_assign_rule_webhook_targets(ctx)->at(labelled), (std::vector<std::string>{a, b}));
    ASSERT_TRUE(replace_assign_rule_webhook_targets(ctx, labelled, {}, {a, b}));
    // Once its last link is gone the rule has no entry in the map at all, so callers must not use
    // at() without checking.
    EXPECT_FALSE(load_assign_rule_webhook_targets(ctx)->contains(labelled));
}

}  // namespace
}  // namespace corvane

// The rule writes against the gateway stand-in, whose rule table admits team admins only and
// keeps one name per team (lower-cased).
#include "api/team_assign/writes.h"

#include <gtest/gtest.h>

#include "api/mail_workflows/workflow_world.h"

namespace corvane {
namespace {

using nlohmann::json;

class AssignRuleWrites : public test_support::WorkflowWorld {
protected:
    // update() replaces top-level keys whole, so {"labelKeys", {"a,b"}} takes the place of the
    // default list and does not add to it.
    json body(json fields = json::object()) const {
        json b = {{"name", "Bills"}, {"labelKeys", {"bill"}}, {"assigneeProfileId", bob}};
        b.update(fields);
        return b;
    }
    Answer create(json fields = json::object()) { return call("POST", "team-assign-rules", body(std::move(fields)).dump()); }
    // Plants the row straight into the table, past the checks of the create route. The random part
    // of the name keeps unnamed rules clear of the one-name-per-team rule, and `fields` may
    // override any column, the id included.
    std::string add_rule(json fields = json::object()) {
        json row = {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"name", "r-" + new_uuid_v4().substr(0, 8)}, {"priority", 10}, {"label_keys", {"bill"}},
                    {"app_ids", json::array()}, {"assignee_profile_id", bob}};
        row.update(fields);
        standin->control("POST", "rows/team_work_assign_rules", row);
        return row["id"];
    }
    json stored_rules() { return standin->control("GET", "rows/team_work_assign_rules"); }
    std::vector<std::string> links_of_rule(const std::string& rule) {
        std::vector<std::string> ids;
        for (const auto& row : standin->control("GET", "rows/team_work_rule_webhook_targets"))
            if (row["rule_id"] == rule) ids.push_back(row["channel_id"]);
        return ids;
    }
};

class MemberAssignRuleWrites : public AssignRuleWrites {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(AssignRuleWrites, CreateDefaultsAndRefusals) {
    auto first = create();
    ASSERT_EQ(first.status, 200) << first.raw.body;
    EXPECT_EQ(first.body["rule"]["priority"], 10);
    EXPECT_EQ(first.body["rule"]["enabled"], true);
    EXPECT_EQ(first.body["rule"]["appIds"], json::array());
    EXPECT_EQ(first.body["rule"]["webhookChannelIds"], json::array());
    // Without channels only the links' delete goes out.
    EXPECT_EQ(requests_to("team_work_rule_webhook_targets", "DELETE").size(), 1u);
    EXPECT_TRUE(requests_to("team_work_rule_webhook_targets", "POST").empty());

    // A new rule takes the highest priority plus 10, up to a ceiling of 100000: 95000 gives 95010,
    // while 99995 would give 100005 and is answered as 100000.
    add_rule({{"priority", 95000}});
    EXPECT_EQ(create({{"name", "Next"}}).body["rule"]["priority"], 95010);
    add_rule({{"priority", 99995}});
    EXPECT_EQ(create({{"name", "Top"}}).body["rule"]["priority"], 100000);

    struct Row {
        std::string body;
        int status;
        std::string error;
    };
    // Apart from the first, each body is a valid one with a single field changed, so the error
    // text tells which check refused it. " bills " meets the "Bills" created above, because names
    // are compared trimmed and without regard to case.
    const Row rows[] = {
        {"not json", 400, "名称须为 1～80 个字"},
        {body({{"name", " bills "}}).dump(), 409, "同名规则已存在"},
        {body({{"labelKeys", {"a,b"}}}).dump(), 400, "分类只能选本团队的"},
        {body({{"appIds", {"us:nope"}}}).dump(), 400, "插件只能选团队自建、启用着的"},
        {body({{"assigneeProfileId", add_member("left")}}).dump(), 400, "负责人必须是在职成员"},
        {body({{"webhookChannelIds", {new_uuid_v4()}}}).dump(), 400, "只能选启用中的外部系统 Webhook，最多 10 个"},
    };
    // Counted before the refusals, so that the comparison after the loop shows that none of them
    // left a row behind.
    const std::size_t before = stored_rules().size();
    for (const Row& row : rows) {
        auto answer = call("POST", "team-assign-rules", row.body);
        EXPECT_EQ(answer.status, row.status) << row.body;
        EXPECT_EQ(answer.body["error"], row.error) << row.body;
    }
    EXPECT_EQ(stored_rules().size(), before);
    // The key holding a comma went out as one "key.in" value (encoded by the query builder).
    std::size_t comma_reads = 0;
    for (const auto& read : requests_to("email_labels", "GET"))
        if (query_value(read, "key.in") == "a,b") ++comma_reads;
    EXPECT_EQ(comma_reads, 1u);

    // The gateway's own index answers the duplicate the client's check no longer sees.
    standin->fault({{"path", "*/team_work_assign_rules"}, {"method", "GET"}, {"bodyText", "[]"}, {"status", 200}, {"times", 1}});
    // The faked empty list is used up by the name check, so the insert itself collides, and the
    // caller must get the same 409 and text as from the check.
    auto raced = create({{"name", "BILLS"}});
    EXPECT_EQ(raced.status, 409);
    EXPECT_EQ(raced.body["error"], "同名规则已存在");
}

// The rule row and its links are separate writes, so a failed link insert has to take the new rule
// away again.
TEST_F(AssignRuleWrites, ALinkFailureOnCreateLeavesNoRule) {
    const std::string channel = add_channel();
    standin->fault({{"path", "*/team_work_rule_webhook_targets"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    auto failed = create({{"webhookChannelIds", {channel}}});
    EXPECT_EQ(failed.status, 502);
    EXPECT_TRUE(stored_rules().empty());
    // Sends the same name once more: had the first attempt left its rule, this would be a 409 for
    // the duplicate instead of a 200.
    auto retried = create({{"webhookChannelIds", {channel}}});
    ASSERT_EQ(retried.status, 200) << retried.raw.body;
    EXPECT_EQ(retried.body["rule"]["webhookChannelIds"], json({channel}));
}

TEST_F(AssignRuleWrites, UpdatesPatchOnlyWhatTheyGive) {
    const std::string a = add_channel(), b = add_channel();
    const std::string rule = add_rule({{"name", "Mine"}, {"app_ids", {"us:x"}}});
    add_rule({{"name", "Taken"}});
    auto path = [&](const std::string& id) { return "team-assign-rules/" + id; };
    // Without its first character the id is no UUID; it gets the same text as a well-formed id
    // that no rule has. The empty body is not complained about here, so the rule is looked for
    // before the fields are.
    EXPECT_EQ(call("PATCH", path(rule.substr(1)), "{}").body["error"], "规则不存在");
    EXPECT_EQ(call("PATCH", path(new_uuid_v4()), R"({"enabled":false})").body["error"], "规则不存在");
    EXPECT_EQ(call("PATCH", path(rule), "{}").body["error"], "没有可更新的字段");
    EXPECT_EQ(call("PATCH", path(rule), R"({"name":"taken "})").status, 409);
    EXPECT_EQ(call("PATCH", path(rule), R"({"name":"MINE"})").status, 200);  // its own row is ignored

    forget_requests();
    // bob is already the assignee, so no membership lookup goes out, yet the column is still
    // written together with updated_by.
    auto same = call("PATCH", path(rule), json{{"assigneeProfileId", bob}}.dump());
    ASSERT_EQ(same.status, 200) << same.raw.body;
    EXPECT_TRUE(requests_to("team_members", "GET").empty());
    auto patched = requests_to("team_work_assign_rules", "PATCH");
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(patched[0]["body"]["assignee_profile_id"], bob);
    EXPECT_EQ(patched[0]["body"]["updated_by"], profile_id);

    EXPECT_EQ(call("PATCH", path(rule), json{{"webhookChannelIds", {a, b}}}.dump()).body["rule"]["webhookChannelIds"],
              json({a, b}));
    // A failed link insert puts the previous links back.
    standin->fault({{"path", "*/team_work_rule_webhook_targets"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    // The fault hits one insert only and is spent by the time the old links are put back, which is
    // why both a and b are there again in their first order.
    EXPECT_EQ(call("PATCH", path(rule), json{{"webhookChannelIds", {b}}}.dump()).status, 502);
    EXPECT_EQ(links_of_rule(rule), (std::vector<std::string>{a, b}));
    // A failing final read still answers the rule with the ids just written.
    standin->fault({{"path", "*/team_work_rule_webhook_targets"}, {"method", "GET"}, {"status", 500}, {"skip", 1}, {"times", 1}});
    // With "skip" at 1 the first read of the links passes and the second fails. The write is done
    // by then, so the answer must be a success.
    auto answered = call("PATCH", path(rule), json{{"webhookChannelIds", {b}}}.dump());
    ASSERT_EQ(answered.status, 200) << answered.raw.body;
    EXPECT_EQ(answered.body["rule"]["webhookChannelIds"], json({b}));

    // Clearing the labels keeps the rule while its app id stays; a rule without apps may not.
    EXPECT_EQ(call("PATCH", path(rule), R"({"labelKeys":[]})").status, 200);
    // The rule is judged as it would stand after the patch: the call before named only labelKeys
    // and passed thanks to the stored "us:x", while this one empties both lists.
    EXPECT_EQ(call("PATCH", path(rule), R"({"labelKeys":[],"appIds":[]})").body["error"], "至少选择 1 类邮件（分类或插件）");

    // Deleting a well-formed id that no rule has counts as success, so a repeated delete does no
    // harm.
    EXPECT_EQ(call("DELETE", path(new_uuid_v4())).body, json({{"success", true}}));
    EXPECT_EQ(call("DELETE", path(rule)).status, 200);
    // The rule left over is "Taken", which shows that the delete was limited to the given id.
    EXPECT_EQ(stored_rules().size(), 1u);
}

// The rule is planted through the control request, because a member could not create it by the
// route.
TEST_F(MemberAssignRuleWrites, MembersAndThePersonalSpaceAreRefused) {
    const std::string rule = add_rule();
    EXPECT_EQ(call("POST", "team-assign-rules", body().dump()).body["error"], "只有团队管理者可以执行这个操作");
    EXPECT_EQ(call("PATCH", "team-assign-rules/" + rule, R"({"enabled":false})").status, 403);
    EXPECT_EQ(call("DELETE", "team-assign-rules/" + rule).status, 403);
    // A malformed id gets 404 even from a member, so the form of the id is checked before the
    // role.
    EXPECT_EQ(call("DELETE", "team-assign-rules/not-an-id").status, 404);
    // The gateway refuses a member's write by itself.
    auto direct = update_or_reply(context(), "team_work_assign_rules", GatewayQuery().query_filter("id", "eq", rule),
                                  {{"enabled", false}});
    EXPECT_FALSE(direct);
}

TEST_F(AssignRuleWrites, ThePersonalSpaceHasNoRules) {
    // The role is one that may write rules, which leaves the kind of space as the reason for the
    // refusal.
    json account = shell_account("team_admin");
    account["activeSpace"]["spaceKind"] = "personal";
    script_shell(account);
    auto answer = call("POST", "team-assign-rules", body().dump());
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], "个人空间没有自动指派规则");
}

}  // namespace
}  // namespace corvane

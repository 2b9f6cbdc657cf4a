// The guard and the three writing routes against the gateway stand-in, which keeps its own
// admin-only write rule and one name per team, so a test passes only when the gateway agrees.
#include "api/mail_workflows/writes.h"

#include <gtest/gtest.h>

#include "api/mail_workflows/workflow_record.h"
#include "support/log_capture.h"
#include "workflow_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// The app refusal and the admin refusal are both 403, so the tests can tell them apart only by
// this text.
constexpr const char* kAppOff = "「邮件工作流」还没启用。请账户管理员在「应用中心」启用后再使用。";

class WorkflowWrites : public test_support::WorkflowWorld {
protected:
    // Sends a complete valid body with `fields` laid over it, through the real route, so a test
    // names only what it is about.
    Answer create(json fields = json::object(), const std::string& lang = "zh") {
        return call("POST", "mail-workflows", body(std::move(fields)).dump(), lang);
    }
    // Sends the patch as it is, without the defaults of `body`, because an update acts on exactly
    // the fields it is given.
    Answer update(const std::string& id, const json& patch, const std::string& lang = "zh") {
        return call("PATCH", "mail-workflows/" + id, patch.dump(), lang);
    }
    std::vector<json> audits(const std::string& action) {
        std::vector<json> rows;
        for (const auto& row : standin->control("GET", "rows/audit_logs"))
            if (row["action"] == action) rows.push_back(row);
        return rows;
    }
};

class MemberWorkflowWrites : public WorkflowWrites {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(WorkflowWrites, TheAppAnswerMustBeTrue) {
    // No workflow has this id, which makes the guard visible without writing anything: a request
    // that passes it ends in 404, and one that is stopped ends in 403.
    const std::string missing = "mail-workflows/" + new_uuid_v4();
    struct Row {
        json answer;
        bool on;
    };
    // The answer may be a bare true, an object holding it under the procedure's name, or either of
    // these inside an array. The value itself must be the boolean: the text "true" and the number
    // 1 leave the app off, as do null and an empty array.
    const Row rows[] = {
        {true, true},
        {json::array({true}), true},
        {{{"organization_app_enabled", true}}, true},
        {json::array({{{"organization_app_enabled", true}}}), true},
        {"true", false},
        {1, false},
        {false, false},
        {nullptr, false},
        {json::array(), false},
    };
    for (const Row& row : rows) {
        // The scripted answer is sticky, so the previous row's script is removed before the next
        // one is set.
        standin->control("DELETE", "scripts?name=organization_app_enabled");
        script_app_answer(row.answer);
        auto answer = call("DELETE", missing);
        EXPECT_EQ(answer.status, row.on ? 404 : 403) << row.answer.dump();
        if (!row.on) {
            EXPECT_EQ(answer.body["error"], kAppOff) << row.answer.dump();
        }
    }
    // The app check is the gateway's procedure with the organization and the app id.
    auto asked = requests_to("rpc/organization_app_enabled", "POST");
    // Calling back() on an empty vector is undefined, so the test stops here if the procedure was
    // never asked.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["body"], (json{{"p_app_id", "workflow"}, {"p_organization_id", organization_id}}));
}

TEST_F(MemberWorkflowWrites, MembersPassOnlyTheReadingGuard) {
    const std::string id = add_workflow();
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "mail-workflows"}, {"PATCH", "mail-workflows/" + id}, {"DELETE", "mail-workflows/" + id}}) {
        auto zh = call(method, path, body().dump());
        EXPECT_EQ(zh.status, 403) << path;
        EXPECT_EQ(zh.body["error"], "只有管理员能修改工作流") << path;
        // Only the exact code "en" selects English; "EN" and "en-US" get the Chinese text.
        for (const char* lang : {"EN", "en-US"})
            EXPECT_EQ(call(method, path, body().dump(), lang).body["error"], "只有管理员能修改工作流");
        EXPECT_EQ(call(method, path, body().dump(), "en").body["error"], "Only admins can modify workflows");
    }
    ApiRequest reading;
    reading.lang = "zh";
    // The last argument says whether the caller has to be an admin. The same member passes with
    // false and gets 403 with true.
    EXPECT_TRUE(workflow_request_context(state, reading, false));
    EXPECT_EQ(workflow_request_context(state, reading, true).error().status, 403);

    // Without the app a member reads the app's text, not the admin text.
    standin->control("DELETE", "rows/organization_app_purchases");
    // The app is checked before the role: with the purchase gone, the member's message changes
    // although the role is the same.
    EXPECT_EQ(call("POST", "mail-workflows", body().dump()).body["error"], kAppOff);
    EXPECT_EQ(workflow_request_context(state, reading, false).error().message, kAppOff);

    // The gateway refuses a member's write by itself, whatever the client checked.
    auto member_insert = insert_returning(context(), "mail_workflows",
                                          {{"organization_id", organization_id}, {"team_id", team_id}, {"name", "x"}});
    // This insert goes straight to the gateway with the member's context and does not pass the
    // route's guard, so the 403 is the gateway's own.
    ASSERT_FALSE(member_insert);
    EXPECT_EQ(member_insert.error().status, 403);
}

class SignedOutWorkflows : public test_support::ApiWorld {};

TEST_F(SignedOutWorkflows, AMissingSessionReadsTheSessionPair) {
    seed_member("team_admin");
    for (const auto& [lang, text] : std::vector<std::pair<std::string, std::string>>{
             {"zh", "登录已失效或账户不存在"},
             {"en", "Your session has expired or the organization no longer exists"}}) {
        // The body "{}" would fail the name check with 400, so a 401 shows that the session is
        // checked before the body is looked at.
        auto answer = call("POST", "mail-workflows", "{}", lang);
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.body["error"], text);
    }
}

TEST_F(WorkflowWrites, CreateDefaultsPriorityAndAnswersTheStoredRow) {
    // Neither priority, channels, notify method nor enabled is sent, so the values below are the
    // route's defaults. With no other workflow in the team, the priority starts at 10.
    auto first = create({{"name", "First"}});
    ASSERT_EQ(first.status, 201) << first.raw.body;
    EXPECT_EQ(first.body["workflow"]["priority"], 10);
    EXPECT_EQ(first.body["workflow"]["webhookChannelIds"], json::array());
    EXPECT_EQ(first.body["workflow"]["notifyVia"], "auto");
    EXPECT_EQ(first.body["workflow"]["enabled"], true);
    // These columns are not part of the page's form of a workflow, so they can be checked only on
    // the stored row. The two times are equal because a new row has not been changed yet.
    const json stored = stored_workflow(first.body["workflow"]["id"]);
    EXPECT_EQ(stored["only_action"], true);
    EXPECT_EQ(stored["min_importance"], "any");
    EXPECT_EQ(stored["urgent_fyi_action"], "ignore");
    EXPECT_EQ(stored["created_by"], profile_id);
    EXPECT_EQ(stored["created_at"], stored["updated_at"]);

    // The table is emptied so that the next default depends only on the priorities seeded here.
    standin->control("DELETE", "rows/mail_workflows");
    add_workflow({{"priority", 5}});
    add_workflow({{"priority", 30}});
    add_workflow({{"priority", 77.5}});
    add_workflow({{"priority", "90"}});
    // The default is the highest whole priority plus 10. The 77.5 is not whole and the "90" is
    // text, so neither counts, and 30 + 10 gives 40.
    EXPECT_EQ(create({{"name", "After 30"}, {"webhookChannelIds", json::array()}}).body["workflow"]["priority"], 40);
    add_workflow({{"priority", 99995}});
    // The upper limit of 100000 applies to a priority that is sent, not to the computed default:
    // 99995 + 10 gives 100005.
    EXPECT_EQ(create({{"name", "Past the top"}}).body["workflow"]["priority"], 100005);
    // A priority of 0 is a given value and must not be taken for a missing one and replaced by the
    // default.
    EXPECT_EQ(create({{"name", "Given"}, {"priority", 0}}).body["workflow"]["priority"], 0);
    // Neither a missing nor an empty channel list may cause a write to the link table.
    EXPECT_TRUE(requests_to("mail_workflow_webhook_targets", "POST").empty());

    auto again = create({{"name", "Given"}}, "en");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body["error"], "A workflow with this name already exists");
}

TEST_F(WorkflowWrites, NothingIsWrittenForARefusedBody) {
    struct Row {
        std::string body;
        int status;
        std::string error;
    };
    const std::string left = add_member("left");
    // The first two bodies cannot be read as an object, so they fail as a missing name. The others
    // have a valid form and fail only when their label, member or channel is looked up.
    const Row rows[] = {
        {"not json", 400, "名称须为 1～80 个字"},
        {"[1]", 400, "名称须为 1～80 个字"},
        {body({{"labelKeys", {"gone"}}}).dump(), 400, "所选分类不存在或已被删除"},
        {body({{"assigneeProfileId", left}}).dump(), 400, "负责人必须是在职成员"},
        {body({{"webhookChannelIds", {new_uuid_v4()}}}).dump(), 400, "只能选启用中的外部系统 Webhook，最多 10 个"},
    };
    for (const Row& row : rows) {
        auto answer = call("POST", "mail-workflows", row.body);
        EXPECT_EQ(answer.status, row.status) << row.body;
        EXPECT_EQ(answer.body["error"], row.error) << row.body;
        EXPECT_FALSE(answer.body.contains("code"));
    }
    // Every refusal has to come before the first write: no workflow insert was even sent, and no
    // audit entry was left.
    EXPECT_TRUE(requests_to("mail_workflows", "POST").empty());
    EXPECT_TRUE(standin->control("GET", "rows/audit_logs").empty());
}

TEST_F(WorkflowWrites, LinksAreWrittenAsASet) {
    const std::string a = add_channel(), b = add_channel(), c = add_channel();
    auto made = create({{"webhookChannelIds", {a, b}}});
    ASSERT_EQ(made.status, 201) << made.raw.body;
    const std::string id = made.body["workflow"]["id"];
    // The answer lists the channels in the order the request gave them, which the reordering below
    // relies on.
    EXPECT_EQ(made.body["workflow"]["webhookChannelIds"], json({a, b}));
    EXPECT_EQ(links_of(id), (std::vector<std::string>{a, b}));
    const json stored = standin->control("GET", "rows/mail_workflow_webhook_targets")[0];
    EXPECT_EQ(stored["organization_id"], organization_id);
    EXPECT_EQ(stored["created_by"], profile_id);

    // The same set in another order writes no link; only the row's update goes out.
    forget_requests();
    // Only the order differs from what is stored. The links are compared as sets, so none is added
    // or removed, but the answer still follows the order sent now.
    auto reordered = update(id, {{"webhookChannelIds", {b, a}}});
    ASSERT_EQ(reordered.status, 200) << reordered.raw.body;
    EXPECT_EQ(reordered.body["workflow"]["webhookChannelIds"], json({b, a}));
    EXPECT_TRUE(requests_to("mail_workflow_webhook_targets", "POST").empty());
    EXPECT_TRUE(requests_to("mail_workflow_webhook_targets", "DELETE").empty());
    auto patched = requests_to("mail_workflows", "PATCH");
    ASSERT_EQ(patched.size(), 1u);
    // An update writes these fixed columns again along with the changed fields, while the channel
    // ids stay out of the row because they belong to the link table.
    EXPECT_EQ(patched[0]["body"]["only_action"], true);
    EXPECT_EQ(patched[0]["body"]["min_importance"], "any");
    EXPECT_EQ(patched[0]["body"]["urgent_fyi_action"], "ignore");
    EXPECT_TRUE(patched[0]["body"]["updated_at"].is_string());
    EXPECT_FALSE(patched[0]["body"].contains("webhookChannelIds"));

    // b stays, c comes, a goes; then [] removes every link.
    EXPECT_EQ(update(id, {{"webhookChannelIds", {b, c}}}).status, 200);
    EXPECT_EQ(links_of(id), (std::vector<std::string>{b, c}));
    auto cleared = update(id, {{"webhookChannelIds", json::array()}});
    EXPECT_EQ(cleared.body["workflow"]["webhookChannelIds"], json::array());
    EXPECT_TRUE(links_of(id).empty());

    // An update without channel ids answers the workflow's current links.
    link(id, a);
    // The link was planted directly in the store, so the answer can contain it only if the route
    // reads the current links after a patch that does not mention channels.
    EXPECT_EQ(update(id, {{"enabled", false}}).body["workflow"]["webhookChannelIds"], json({a}));
}

TEST_F(WorkflowWrites, UpdateAndDeleteRefusals) {
    const std::string id = add_workflow({{"name", "Mine"}});
    add_workflow({{"name", "Taken"}});
    // Dropping one character leaves an id of the wrong length. The patch below also sends a body
    // that cannot be parsed and still gets "not found", so the id is checked before the body.
    const std::string short_id = id.substr(1);
    EXPECT_EQ(call("PATCH", "mail-workflows/" + short_id, "not json").body["error"], "工作流不存在");
    EXPECT_EQ(call("DELETE", "mail-workflows/" + short_id, "", "en").body["error"], "Workflow not found");
    EXPECT_EQ(update(new_uuid_v4(), {{"enabled", false}}).status, 404);
    // An empty object and text that is not JSON end the same way: there is no field to update.
    for (const std::string& nothing : {std::string("{}"), std::string("nope")}) {
        auto answer = call("PATCH", "mail-workflows/" + id, nothing);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body["error"], "没有可更新的字段");
    }
    auto renamed = update(id, {{"name", "Taken"}});
    EXPECT_EQ(renamed.status, 409);
    EXPECT_EQ(renamed.body["error"], "同名工作流已存在");
    // The refused rename must leave the stored name as it was.
    EXPECT_EQ(stored_workflow(id)["name"], "Mine");

    // A workflow of another team is not found.
    const std::string foreign = add_workflow({{"team_id", new_uuid_v4()}});
    EXPECT_EQ(call("DELETE", "mail-workflows/" + foreign).status, 404);

    // Seeds a run of this workflow, because pending runs can block its deletion.
    auto run = [&](const std::string& type, const std::string& status) {
        standin->control("POST", "rows/mail_workflow_runs",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"workflow_id", id},
                          {"run_type", type}, {"status", status}});
    };
    // Of these three runs only the last one blocks the delete. A finished assignment does not, and
    // neither does a pending run of another type; both are still there when the delete succeeds
    // below.
    run("assignment", "done");
    run("urgent_notice", "pending");
    run("assignment", "pending");
    auto blocked = call("DELETE", "mail-workflows/" + id, "", "en");
    EXPECT_EQ(blocked.status, 409);
    EXPECT_EQ(blocked.body["error"],
              "Finish pending assignments before deleting this workflow, or pause it first");
    // The filter cancels just the pending assignment, so the success that follows is due to that
    // one change.
    standin->control("PATCH", "rows/mail_workflow_runs?status.eq=pending&run_type.eq=assignment",
                     {{"status", "cancelled"}});
    auto deleted = call("DELETE", "mail-workflows/" + id);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, json({{"ok", true}}));
    EXPECT_TRUE(stored_workflow(id).is_null());
}

TEST_F(WorkflowWrites, AuditEntriesCarryTheWrites) {
    const std::string channel = add_channel();
    auto made = create({{"name", "Audited"}, {"webhookChannelIds", {channel}}});
    const std::string id = made.body["workflow"]["id"];
    // The rename and the empty channel list both have to show up in the update's changes, and the
    // delete entry then has to carry the new name.
    update(id, {{"name", "Renamed"}, {"webhookChannelIds", json::array()}});
    call("DELETE", "mail-workflows/" + id);

    auto created = audits("mail_workflow.create");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["resource_type"], "mail_workflow");
    EXPECT_EQ(created[0]["resource_id"], id);
    EXPECT_EQ(created[0]["actor_profile_id"], profile_id);
    // The comparison is exact, so a create's changes hold these four fields and nothing else,
    // under the names the page uses.
    EXPECT_EQ(created[0]["changes"], (json{{"name", "Audited"}, {"labelKeys", {"bill"}},
                                           {"assigneeProfileId", bob}, {"webhookChannelIds", {channel}}}));
    auto updated = audits("mail_workflow.update");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0]["changes"]["name"], "Renamed");
    EXPECT_EQ(updated[0]["changes"]["webhookChannelIds"], json::array());
    EXPECT_EQ(updated[0]["changes"]["updated_by"], profile_id);
    auto deleted = audits("mail_workflow.delete");
    ASSERT_EQ(deleted.size(), 1u);
    // The row is gone after a delete, so its last name is kept in the entry.
    EXPECT_EQ(deleted[0]["changes"], (json{{"name", "Renamed"}}));

    // Without channels the create's changes leave them out; a failed audit still succeeds.
    test_support::LogCapture log;
    standin->fault({{"path", "*/audit_logs"}, {"status", 500}});
    auto quiet = create({{"name", "Unaudited"}});
    // The workflow is already stored when the audit write fails, so the request still succeeds and
    // the failure shows up only as a single log line.
    EXPECT_EQ(quiet.status, 201);
    std::size_t lines = 0;
    for (const auto& line : log.lines())
        if (line.rfind("[SERVER] 审计 ", 0) == 0) ++lines;
    EXPECT_EQ(lines, 1u);
}

TEST_F(WorkflowWrites, AFailedLinkWriteKeepsTheOldLinks) {
    const std::string a = add_channel(), b = add_channel();
    const std::string id = add_workflow();
    link(id, a);
    standin->fault({{"path", "*/mail_workflow_webhook_targets"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    // The change replaces a with b. The new link is written before the old one is removed, so a
    // failed insert ends the request while a is still linked. In the opposite order the workflow
    // would be left without any link.
    auto failed = update(id, {{"webhookChannelIds", {b}}});
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(links_of(id), std::vector<std::string>{a});
    EXPECT_TRUE(requests_to("mail_workflow_webhook_targets", "DELETE").empty());
}

// A new workflow whose links fail to save leaves nothing behind: the retry is no duplicate name.
TEST_F(WorkflowWrites, ANewWorkflowWhoseLinksFailIsNotKept) {
    const std::string a = add_channel();
    // Limiting the fault to one request lets the retry below go through.
    standin->fault({{"path", "*/mail_workflow_webhook_targets"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    auto failed = create({{"name", "Hooked"}, {"webhookChannelIds", {a}}});
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(standin->control("GET", "rows/mail_workflows"), json::array());
    // Names are unique within a team, so this would answer 409 if the first attempt had left its
    // row behind.
    auto retried = create({{"name", "Hooked"}, {"webhookChannelIds", {a}}});
    ASSERT_EQ(retried.status, 201) << retried.raw.body;
    EXPECT_EQ(links_of(retried.body["workflow"]["id"]), std::vector<std::string>{a});
}

TEST_F(WorkflowWrites, AChannelDisabledBeforeTheSaveIsRefused) {
    const std::string a = add_channel(), b = add_channel();
    const std::string id = add_workflow();
    link(id, a);
    // The request's own check reads the channels first; the save reads them again, after another
    // admin switched b off.
    standin->fault({{"path", "*/mail_alert_group_channels"}, {"method", "GET"}, {"skip", 1}, {"times", 1},
                    {"change", {{"table", "mail_alert_group_channels"}, {"where", {{"id.eq", b}}},
                                {"set", {{"enabled", false}}}}}});
    // Both channels are enabled in the first read, which the skip of 1 lets through, and b is off
    // by the second. The whole set is then refused: a is not saved on its own, and the old link
    // stays.
    auto refused = update(id, {{"webhookChannelIds", {a, b}}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "只能选启用中的外部系统 Webhook，最多 10 个");
    EXPECT_EQ(links_of(id), std::vector<std::string>{a});
}

TEST_F(WorkflowWrites, LinksBeyondTheTeamsFirstThousandAreKept) {
    // Channel b is disabled, so it is acceptable only to a workflow that already links it. That
    // makes this test depend on the link being found.
    const std::string a = add_channel(), b = add_channel({{"enabled", false}});
    const std::string other = add_workflow();
    json rows = json::array();
    for (int i = 0; i < 1000; ++i)
        rows.push_back({{"organization_id", organization_id}, {"team_id", team_id}, {"workflow_id", other},
                        {"channel_id", a}, {"created_at", "2026-01-01T00:00:00.000Z"}});
    standin->control("POST", "rows/mail_workflow_webhook_targets", rows);
    const std::string id = add_workflow();
    // The other workflow's 1000 links are older, which puts this one at position 1001 of the team,
    // past the cut of the team-wide loader.
    link(id, b, "2026-03-01T00:00:00.000Z");

    auto kept = update(id, {{"enabled", false}});
    EXPECT_EQ(kept.body["workflow"]["webhookChannelIds"], json({b}));
    // The disabled channel it links may stay, and nothing is rewritten.
    forget_requests();
    // If the current links came from the team's first 1000, b would look like a new channel and be
    // refused for being disabled.
    EXPECT_EQ(update(id, {{"webhookChannelIds", {b}}}).status, 200);
    EXPECT_TRUE(requests_to("mail_workflow_webhook_targets", "POST").empty());
    EXPECT_EQ(links_of(id), std::vector<std::string>{b});
}

TEST_F(WorkflowWrites, LabelKeyRewritesPatchOnlyTheirRow) {
    const std::string first = add_workflow({{"label_keys", {"bill"}}});
    const std::string second = add_workflow({{"label_keys", {"trip"}}});
    std::vector<json> rows = {stored_workflow(first), stored_workflow(second)};
    // The change is made only in the loaded copy; the store still holds "bill" until the task
    // runs.
    rows[0]["label_keys"] = {"trip"};
    const RequestContext ctx = context();
    // The list {0} selects rows by index, so only the first one gets a task. The time is passed in
    // by the caller and ends up in updated_at unchanged.
    auto tasks = label_key_rewrite_tasks(rows, {0}, team_id, ctx, "2026-03-02T00:00:00.000Z");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(tasks[0]());
    EXPECT_EQ(stored_workflow(first)["label_keys"], json({"trip"}));
    EXPECT_EQ(stored_workflow(first)["updated_at"], "2026-03-02T00:00:00.000Z");
    EXPECT_EQ(stored_workflow(second)["label_keys"], json({"trip"}));
    // These rewrites leave no update entry in the audit log, unlike an update through the route.
    EXPECT_TRUE(audits("mail_workflow.update").empty());
}

}  // namespace
}  // namespace corvane

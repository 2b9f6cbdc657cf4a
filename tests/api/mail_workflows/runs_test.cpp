// The runs of a workflow and their reassignment against the gateway stand-in, whose runs table
// takes writes from every member of the team, so the checks here are the client's own.
#include "api/mail_workflows/runs.h"

#include <gtest/gtest.h>

#include "workflow_world.h"

namespace corvane {
namespace {

using nlohmann::json;

class WorkflowRuns : public test_support::WorkflowWorld {
protected:
    void SetUp() override {
        WorkflowWorld::SetUp();
        workflow = add_workflow();
    }

    // The defaults make a pending assignment held by the caller, and the given fields are laid
    // over them. For example, {{"status", "done"}} changes the status alone and keeps the team,
    // the workflow and the assignee.
    std::string add_run(json fields = json::object()) {
        json row = {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"workflow_id", workflow}, {"run_type", "assignment"}, {"status", "pending"},
                    {"assignee_profile_id", profile_id}, {"created_at", "2026-03-01T09:00:00.000Z"}};
        row.update(fields);
        standin->control("POST", "rows/mail_workflow_runs", row);
        // Read back from the merged row, so a caller that passes its own id gets that one.
        return row["id"];
    }

    // A profile the stand-in shows Ann (it shares her team).
    void add_profile(const std::string& id, json fields) {
        // Two rows are needed: the profile itself and the membership that puts it in the caller's
        // team.
        json row = {{"id", id}};
        row.update(fields);
        standin->control("POST", "rows/profiles", row);
        standin->control("POST", "memberships", {{"profile_id", id}, {"organization_id", organization_id},
                                                  {"team_id", team_id}, {"role", "member"}});
    }

    Answer runs(const std::string& query = "") {
        return call("GET", "mail-workflows/" + workflow + "/runs" + query);
    }

    // Without a language the request goes out as zh, which is why tests that pass none compare the
    // error with the Chinese text.
    Answer reassign(const json& body, const std::string& lang = "zh") {
        return call("POST", "mail-workflows/" + workflow + "/reassign", body.dump(), lang);
    }

    // Reads the table instead of the API's answer, to prove what a write left behind. Gives JSON
    // null when no row has the id.
    json run_row(const std::string& id) {
        for (const auto& row : standin->control("GET", "rows/mail_workflow_runs"))
            if (row["id"] == id) return row;
        return nullptr;
    }

    // Counts every job in the table, so within one test the number adds up over successive
    // reassignments.
    std::size_t notify_jobs() { return standin->control("GET", "rows/mail_workflow_notify_jobs").size(); }

    std::string workflow;
};

class MemberWorkflowRuns : public WorkflowRuns {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(WorkflowRuns, LimitAndStatusOfTheRunsRead) {
    add_run();
    // status_key names the filter that has to carry the status: status.eq for a status that was
    // accepted, status.neq when the read falls back to everything but merged runs.
    struct Row {
        std::string query;
        std::string limit;
        std::string status_key, status;
    };
    // Numbers are cut to whole ones and held between 1 and 200: 0 and -5 give 1, 1.5 gives 1, 1000
    // gives 200. An empty limit also gives 1, while a missing or unreadable one gives 50.
    // "Pending" in the wrong case and "merged" itself are not accepted as filters, so both fall
    // back to leaving merged runs out.
    const Row rows[] = {
        {"?limit=0", "1", "status.neq", "merged"},      {"?limit=-5", "1", "status.neq", "merged"},
        {"?limit=1.5", "1", "status.neq", "merged"},    {"?limit=", "1", "status.neq", "merged"},
        {"?limit=1000", "200", "status.neq", "merged"}, {"?limit=abc", "50", "status.neq", "merged"},
        {"", "50", "status.neq", "merged"},             {"?status=Pending", "50", "status.neq", "merged"},
        {"?status=merged", "50", "status.neq", "merged"}, {"?status=done&limit=7", "7", "status.eq", "done"},
        {"?status=cancelled", "50", "status.eq", "cancelled"},
    };
    for (const Row& row : rows) {
        // Clears the log, so the single request expected below belongs to this row of the table.
        forget_requests();
        auto answer = runs(row.query);
        ASSERT_EQ(answer.status, 200) << row.query << answer.raw.body;
        auto sent = requests_to("mail_workflow_runs", "GET");
        ASSERT_EQ(sent.size(), 1u) << row.query;
        EXPECT_EQ(query_value(sent[0], "limit"), row.limit) << row.query;
        EXPECT_EQ(query_value(sent[0], row.status_key), row.status) << row.query;
        EXPECT_EQ(query_value(sent[0], "run_type.eq"), "assignment");
    }
}

TEST_F(WorkflowRuns, RunsShowTheirMailAndAssignee) {
    EXPECT_EQ(runs().body, json({{"runs", json::array()}}));
    // With no runs there is nothing to look up, so neither mails nor profiles may be queried.
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
    EXPECT_TRUE(requests_to("profiles", "GET").empty());

    const std::string mail = seed_mail({{"subject", "Invoice"}, {"sender_name", " Zoe "},
                                        {"received_at", "2026-02-01T00:00:00.000Z"}, {"ai_summary", "pay"}});
    // A deleted mail. Its run stays in the list, but shows none of the mail's content.
    const std::string binned = seed_mail({{"deleted_at", "2026-02-02T00:00:00.000Z"}});
    const std::string carol = new_uuid_v4();
    // The empty display name has to be passed over in favour of the address.
    add_profile(carol, {{"display_name", ""}, {"email", "carol@example.com"}});
    // The two creation times differ by a day because the checks below go by position: the newer
    // run comes first.
    add_run({{"email_id", mail}, {"assignee_profile_id", carol}, {"created_at", "2026-03-03T00:00:00.000Z"}});
    // This assignee has no profile row at all, so the list has to show the general word for a
    // member.
    add_run({{"email_id", binned}, {"assignee_profile_id", new_uuid_v4()}, {"created_at", "2026-03-02T00:00:00.000Z"}});
    // This run and the next must stay out of the list, one for its status and the other for its
    // type: four runs are added and two are shown.
    add_run({{"status", "merged"}});
    add_run({{"run_type", "urgent_notice"}});
    auto answer = runs();
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    ASSERT_EQ(answer.body["runs"].size(), 2u);
    const json shown = answer.body["runs"][0];
    EXPECT_EQ(shown["subject"], "Invoice");
    EXPECT_EQ(shown["sender"], "Zoe");
    EXPECT_EQ(shown["summary"], "pay");
    EXPECT_EQ(shown["receivedAt"], "2026-02-01T00:00:00.000Z");
    EXPECT_EQ(shown["assigneeName"], "carol@example.com");
    const json gone = answer.body["runs"][1];
    EXPECT_EQ(gone["subject"], "");
    EXPECT_EQ(gone["sender"], "");
    EXPECT_TRUE(gone["summary"].is_null());
    // Without a readable mail the time of receipt falls back to the run's own creation time.
    EXPECT_EQ(gone["receivedAt"], gone["createdAt"]);
    EXPECT_EQ(gone["assigneeName"], "成员");

    // Dropping the first character leaves something that is no UUID. It gets the same "not found"
    // answer as a well-formed id that no workflow has.
    EXPECT_EQ(call("GET", "mail-workflows/" + workflow.substr(1) + "/runs").body["error"], "工作流不存在");
    EXPECT_EQ(call("GET", "mail-workflows/" + new_uuid_v4() + "/runs", "", "en").body["error"],
              "Workflow not found");
}

TEST_F(WorkflowRuns, AnAdminReassignsAnyPendingAssignment) {
    // The run starts as already notified, with a channel set, so that the clearing of both fields
    // by renotify can be seen.
    const std::string run = add_run({{"assignee_profile_id", bob}, {"notified_at", "2026-03-01T10:00:00.000Z"},
                                     {"notify_channel", "feishu"}});
    const std::string carol = add_member("active");
    auto answer = reassign({{"runId", run}, {"assigneeProfileId", carol}, {"renotify", true}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["run"], (json{{"id", run}, {"assigneeProfileId", carol}, {"status", "pending"},
                                        {"notifiedAt", nullptr}}));
    const json stored = run_row(run);
    EXPECT_EQ(stored["assignee_profile_id"], carol);
    EXPECT_TRUE(stored["notify_channel"].is_null());
    EXPECT_TRUE(stored["updated_at"].is_string());
    EXPECT_EQ(notify_jobs(), 1u);
    EXPECT_EQ(requests_to("rpc/enqueue_mail_workflow_notify_job", "POST")[0]["body"], (json{{"p_run_id", run}}));

    // Null stands for leaving the key out of the body, and false is sent as it is. The job count
    // goes from 1 to 2 on the first round and stays at 2 on the second. The second round hands the
    // run to bob, who already has it, and that still succeeds.
    for (const json& renotify : {json(nullptr), json(false)}) {
        json body = {{"runId", run}, {"assigneeProfileId", bob}};
        if (!renotify.is_null()) body["renotify"] = renotify;
        EXPECT_EQ(reassign(body).status, 200);
    }
    EXPECT_EQ(notify_jobs(), 2u);  // absent asks again, false does not
}

TEST_F(WorkflowRuns, TheChecksComeInTheirOrder) {
    const std::string pending = add_run();
    const std::string urgent = add_run({{"run_type", "urgent_notice"}});
    const std::string done = add_run({{"status", "done"}});
    // A run of the same workflow but of another team, which has to look as if it did not exist.
    const std::string foreign = add_run({{"team_id", new_uuid_v4()}});
    // An active owner of the organization for whom this test adds no team membership: the role
    // alone does not make a valid assignee.
    const std::string owner = new_uuid_v4();
    standin->control("POST", "rows/organization_members",
                     {{"organization_id", organization_id}, {"profile_id", owner}, {"role", "owner"}, {"status", "active"}});
    struct Row {
        json body;
        int status;
        std::string zh, en;
    };
    // Some rows break two rules to pin which check comes first. The foreign run is paired with an
    // assignee nobody knows and must answer 404, so the run is looked up before the assignee is
    // judged. The text of 36 x's has the length of a UUID without being one, so a check of length
    // alone would let it through.
    const Row rows[] = {
        {json("not an object"), 400, "参数无效", "Invalid parameters"},
        {json::array({pending}), 400, "参数无效", "Invalid parameters"},
        {{{"runId", pending.substr(1)}, {"assigneeProfileId", bob}}, 400, "参数无效", "Invalid parameters"},
        {{{"runId", std::string(36, 'x')}, {"assigneeProfileId", bob}}, 400, "参数无效", "Invalid parameters"},
        {{{"runId", pending}, {"assigneeProfileId", bob.substr(1)}}, 400, "参数无效", "Invalid parameters"},
        {{{"runId", foreign}, {"assigneeProfileId", new_uuid_v4()}}, 404, "派单记录不存在", "Assignment not found"},
        {{{"runId", new_uuid_v4()}, {"assigneeProfileId", bob}}, 404, "派单记录不存在", "Assignment not found"},
        {{{"runId", pending}, {"assigneeProfileId", owner}}, 400, "负责人必须是在职成员",
         "The assignee must be an active member"},
        {{{"runId", urgent}, {"assigneeProfileId", bob}}, 400, "紧急提醒不能改派", "Urgent reminders cannot be reassigned"},
        {{{"runId", done}, {"assigneeProfileId", bob}}, 400, "已结束的派单不能改派",
         "Completed assignments cannot be reassigned"},
    };
    for (const Row& row : rows) {
        for (const auto& [lang, text] : {std::pair{"zh", row.zh}, std::pair{"en", row.en}}) {
            auto answer = reassign(row.body, lang);
            EXPECT_EQ(answer.status, row.status) << row.body.dump();
            EXPECT_EQ(answer.body["error"], text) << row.body.dump();
        }
    }
    EXPECT_EQ(call("POST", "mail-workflows/" + workflow + "/reassign", "not json").body["error"], "参数无效");
    // Looked at once after all refusals: none of them may have tried to write a run or queue a
    // notice.
    EXPECT_TRUE(requests_to("mail_workflow_runs", "PATCH").empty());
    EXPECT_EQ(notify_jobs(), 0u);
}

TEST_F(WorkflowRuns, ARunThatEndsBeforeTheWriteStaysWithItsAssignee) {
    const std::string run = add_run({{"assignee_profile_id", bob}});
    standin->fault({{"path", "*/mail_workflow_runs"}, {"method", "PATCH"}, {"times", 1},
                    {"change", {{"table", "mail_workflow_runs"}, {"where", {{"id.eq", run}}},
                                {"set", {{"status", "done"}}}}}});
    auto answer = reassign({{"runId", run}, {"assigneeProfileId", add_member("active")}});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], "已结束的派单不能改派");
    EXPECT_EQ(run_row(run)["assignee_profile_id"], bob);
    EXPECT_TRUE(requests_to("rpc/enqueue_mail_workflow_notify_job", "POST").empty());
}

TEST_F(MemberWorkflowRuns, AMemberReassignsOnlyTheirOwnRuns) {
    const std::string mine = add_run({{"assignee_profile_id", profile_id}});
    const std::string theirs = add_run({{"assignee_profile_id", bob}});
    // The new assignee equals the present one, so the refusal comes from who is asking and not
    // from the change asked for.
    auto refused = reassign({{"runId", theirs}, {"assigneeProfileId", bob}}, "en");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["error"], "Only the assignee or a manager can reassign this item");
    auto given = reassign({{"runId", mine}, {"assigneeProfileId", bob}});
    ASSERT_EQ(given.status, 200) << given.raw.body;
    EXPECT_EQ(run_row(mine)["assignee_profile_id"], bob);
    // Having given the run away, the member may still read the list.
    EXPECT_EQ(runs().status, 200);
}

}  // namespace
}  // namespace corvane

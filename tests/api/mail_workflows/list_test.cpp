// GET mail-workflows (both views), the label-reference repair and the preview against the gateway
// stand-in, as tables of the edge cases each route has.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <cstdlib>
#include <fstream>

#include "api/mail_workflows/list.h"
#include "api/mail_workflows/workflow_world.h"
#include "support/build_paths.h"

namespace corvane {
namespace {

using nlohmann::json;

// With CORVANE_RECORD_WORKFLOW_FIXTURES set, an answer is kept as tests/fixtures/workflows/<name>.json,
// the real back-end output the page's estimate tests read.
void record_answer(const std::string& name, const json& answer) {
    if (std::getenv("CORVANE_RECORD_WORKFLOW_FIXTURES") == nullptr) return;
    std::ofstream(std::string(test_support::source_dir()) + "/tests/fixtures/workflows/" + name + ".json")
        << answer.dump(2) << "\n";
}

class WorkflowList : public test_support::WorkflowWorld {
protected:
    // A merge record of the team's catalogue: `source` went into `target`.
    void merged(const std::string& source, const std::string& target, const std::string& at) {
        // The caller gives created_at because time decides between records: when one source was
        // merged twice, the newer record wins.
        standin->control("POST", "rows/audit_logs",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"action", "email_label.merge"},
                          {"changes", {{"source", source}, {"target", target}}}, {"created_at", at}});
    }
    // Starts from the account of the fixture's own role and changes only the kind of space, so a
    // test in it differs from the team case in nothing else.
    void as_personal_space() {
        json account = shell_account(role());
        account["activeSpace"]["spaceKind"] = "personal";
        script_shell(account);
    }
};

class MemberWorkflowList : public WorkflowList {
protected:
    // The role is a virtual method, so picking this fixture is all a test does to call the routes
    // as a plain member.
    std::string role() const override { return "member"; }
};

// A missing `days` gives 30, but a present and blank one reads as 0. Padding is dropped (" 60 " is
// 60), and text or a number outside 0, 30, 60 and 180 gives 30.
TEST_F(WorkflowList, TheFullViewWindowIsOneOfFour) {
    struct Row {
        std::string query;
        int days;
        bool filtered;
    };
    // The last two rows are about `view`: it is matched exactly, so Labels and labels2 still
    // answer with the full view.
    const Row rows[] = {{"", 30, true},        {"?days=0", 0, false},     {"?days=7", 30, true},
                        {"?days=%2060%20", 60, true}, {"?days=abc", 30, true}, {"?days=", 0, false},
                        {"?days=180", 180, true}, {"?view=Labels", 30, true}, {"?view=labels2", 30, true}};
    for (const Row& row : rows) {
        // Cleared for each row, so that the single mail read counted below belongs to this row's
        // call.
        forget_requests();
        auto answer = call("GET", "mail-workflows" + row.query);
        ASSERT_EQ(answer.status, 200) << row.query << answer.raw.body;
        EXPECT_EQ(answer.body["days"], row.days) << row.query;
        EXPECT_TRUE(answer.body.contains("matching")) << row.query;
        const auto reads = requests_to("email_messages", "GET");
        ASSERT_EQ(reads.size(), 1u) << row.query;
        // A window of 0 means no lower bound at all: the received_at filter is left out of the
        // query, not sent with an early date. Deleted mails are kept out in either case.
        EXPECT_EQ(!query_value(reads[0], "received_at.gte").empty(), row.filtered) << row.query;
        EXPECT_EQ(query_value(reads[0], "deleted_at.is"), "null");
    }
}

// Looks at one team twice, first without a workflow and then with channels, a dead label key and
// chat apps, since the empty state has to be a complete answer too.
TEST_F(WorkflowList, TheFullViewHoldsEverythingTheEditorNeeds) {
    // An empty team still sends mails and the catalogue.
    seed_mail({{"ai_labels", {"bill", "", 3, "trip"}}, {"processing_status", "completed"}, {"action_type", "fyi"},
               {"received_at", format_rfc3339_millis(std::chrono::system_clock::now() - std::chrono::hours(1))}});
    auto empty = call("GET", "mail-workflows");
    ASSERT_EQ(empty.status, 200) << empty.raw.body;
    EXPECT_EQ(empty.body["workflows"], json::array());
    EXPECT_EQ(empty.body["repairableLabelReferences"], 0);
    ASSERT_EQ(empty.body["matching"]["emails"].size(), 1u);
    // The empty text and the 3 among the mail's labels are dropped; the two usable keys keep their
    // order.
    EXPECT_EQ(empty.body["matching"]["emails"][0]["labels"], json({"bill", "trip"}));
    EXPECT_EQ(empty.body["matching"]["emails"][0]["pending"], false);
    EXPECT_EQ(empty.body["matching"]["catalog"],
              json({{{"key", "bill"}, {"parentKey", nullptr}}, {{"key", "trip"}, {"parentKey", nullptr}}}));
    EXPECT_EQ(empty.body["canManage"], true);
    EXPECT_EQ(empty.body["chainName"], "Sales");

    // Of these four channels two are offered. The one owned by a rule and the feishu one are left
    // out, while the paused one stays in the list and is marked as not enabled.
    const std::string paused = add_channel({{"enabled", false}});
    add_channel({{"owner_rule_id", new_uuid_v4()}});
    add_channel({{"provider", "feishu"}});
    const std::string linked = add_channel();
    // The dead key stands first to show where its replacement goes: gone was merged into trip, so
    // the list reads trip, bill. Null, 0 and the empty text disappear on the way.
    const std::string workflow = add_workflow({{"label_keys", {"gone", "bill", nullptr, 0, ""}}});
    link(workflow, linked);
    merged("gone", "trip", "2026-01-01T00:00:00.000Z");
    // `configured` follows the existence of a row and `enabled` its flag: wecom has both, feishu
    // only the row, and dingtalk has no row and so neither.
    standin->control("POST", "rows/organization_im_apps",
                     json::array({{{"organization_id", organization_id}, {"provider", "wecom"}, {"enabled", true}},
                                  {{"organization_id", organization_id}, {"provider", "feishu"}, {"enabled", false}}}));
    auto full = call("GET", "mail-workflows");
    ASSERT_EQ(full.status, 200) << full.raw.body;
    ASSERT_EQ(full.body["workflows"].size(), 1u);
    EXPECT_EQ(full.body["workflows"][0]["labelKeys"], json({"trip", "bill"}));
    EXPECT_EQ(full.body["workflows"][0]["webhookChannelIds"], json({linked}));
    // The matching part has to carry the same replaced keys as the list, or an estimate would look
    // for mails under a key that is gone.
    EXPECT_EQ(full.body["matching"]["workflows"][0]["labelKeys"], json({"trip", "bill"}));
    EXPECT_EQ(full.body["repairableLabelReferences"], 1);
    EXPECT_EQ(stored_workflow(workflow)["label_keys"][0], "gone");  // only the repair writes
    std::vector<std::string> options;
    for (const auto& option : full.body["webhookOptions"]) options.push_back(option["id"]);
    EXPECT_EQ(options, (std::vector<std::string>{paused, linked}));
    EXPECT_EQ(full.body["webhookOptions"][0]["enabled"], false);
    EXPECT_EQ(full.body["imApps"], json({{"feishu", {{"configured", true}, {"enabled", false}}},
                                         {"dingtalk", {{"configured", false}, {"enabled", false}}},
                                         {"wecom", {{"configured", true}, {"enabled", true}}}}));
    EXPECT_EQ(full.body["orviaConfigured"], false);
    record_answer("full_view", full.body);
}

TEST_F(WorkflowList, OrviaIsOnOnlyForTrueAndPendingUnlessCompleted) {
    // The flag has to be the boolean true. The text "true" and the number 1 leave it off, so a
    // loosely typed row cannot switch it on.
    for (const auto& [flag, on] : {std::pair{json(true), true}, {json("true"), false}, {json(1), false}}) {
        standin->control("PATCH", "rows/organizations?id.eq=" + organization_id, {{"platform_orvia_enabled", flag}});
        EXPECT_EQ(call("GET", "mail-workflows").body["orviaConfigured"], on) << flag.dump();
    }
    // Only the exact text completed ends the pending state: a capital C and null both leave a mail
    // pending, as does the default seed. The call asks for days=0 so that no mail falls outside
    // the window.
    for (const json& status : {json("Completed"), json(nullptr)}) seed_mail({{"processing_status", status}});
    seed_mail();
    // The answer outlives the loop: a range-for over a member of a temporary would not keep it.
    const auto answer = call("GET", "mail-workflows?days=0");
    for (const auto& mail : answer.body["matching"]["emails"]) EXPECT_EQ(mail["pending"], true) << mail.dump();
}

// Reading and changing are separate rights: a member gets the whole view with canManage false, and
// the repair route refuses the same caller.
TEST_F(MemberWorkflowList, AMemberReadsTheFullViewWithoutManaging) {
    auto answer = call("GET", "mail-workflows");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["canManage"], false);
    EXPECT_EQ(call("POST", "mail-workflows/repair-label-references").body["error"], "只有管理员能修改工作流");
}

TEST_F(WorkflowList, TheLabelViewCountsTheTeamsEnabledRulesWithLabels) {
    // In a team space the label view reads the assign rules, not the workflows, so this stored
    // workflow must not turn up in the answer.
    add_workflow({{"label_keys", {"bill"}}});
    const std::string rule = new_uuid_v4();
    // Three enabled rules are stored: one with a key, one with an empty list, and one whose
    // label_keys is text instead of a list. Only the first gets the known id, and only it may be
    // answered.
    for (const json& keys : {json({"trip"}), json::array(), json("trip")})
        standin->control("POST", "rows/team_work_assign_rules",
                         {{"id", keys.is_array() && !keys.empty() ? rule : new_uuid_v4()}, {"organization_id", organization_id},
                          {"team_id", team_id}, {"name", "r" + new_uuid_v4()}, {"enabled", true}, {"label_keys", keys}});
    auto team = call("GET", "mail-workflows?view=labels");
    ASSERT_EQ(team.status, 200) << team.raw.body;
    EXPECT_EQ(team.body, json({{"workflows", {{{"id", rule}, {"labelKeys", {"trip"}}}}}}));
    record_answer("label_view", team.body);

    // A failed catalogue read is answered before a failed row read.
    standin->fault({{"path", "*/email_labels"}, {"status", 500}, {"body", {{"message", "labels down"}}}, {"times", 1}});
    // Both reads are set to fail in the same request. A 500 is answered as 502 and a 403 stays
    // 403, so the 502 below tells which failure was reported.
    standin->fault({{"path", "*/team_work_assign_rules"}, {"status", 403}, {"times", 1}});
    auto failed = call("GET", "mail-workflows?view=labels");
    EXPECT_EQ(failed.status, 502) << failed.raw.body;
}

// The shell is read once per run, so the personal space is set before the first request.
class PersonalWorkflowList : public WorkflowList {
protected:
    // The base set-up goes first so that the personal account is the last one scripted before the
    // test makes its call.
    void SetUp() override {
        WorkflowList::SetUp();
        as_personal_space();
    }
};

// The reverse of the team case: in a personal space the same view reads the workflows, and the
// enabled assign rule with trip stays out. The empty key is dropped here as well.
TEST_F(PersonalWorkflowList, TheLabelViewCountsTheSpacesWorkflows) {
    const std::string workflow = add_workflow({{"label_keys", {"bill", ""}}});
    standin->control("POST", "rows/team_work_assign_rules",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"name", "r"}, {"enabled", true},
                      {"label_keys", {"trip"}}});
    auto personal = call("GET", "mail-workflows?view=labels");
    ASSERT_EQ(personal.status, 200) << personal.raw.body;
    EXPECT_EQ(personal.body, json({{"workflows", {{{"id", workflow}, {"labelKeys", {"bill"}}}}}}));
}

TEST_F(WorkflowList, EachOfTheFourReadsAnswersItsOwnFailureInOrder) {
    // The order of this array is the order under test. Its last entry also serves as the later
    // read that fails in the first three rounds.
    const char* paths[] = {"*/organization_im_apps", "*/organizations", "*/mail_workflows", "*/mail_alert_group_channels"};
    // The last path has no later read to compete with, so its round carries the 403 alone.
    for (std::size_t failing = 0; failing < 4; ++failing) {
        // Clears what the round before may have left unused; a leftover fault would hit the next
        // request and blur which read failed.
        standin->control("DELETE", "faults");
        standin->fault({{"path", paths[failing]}, {"method", "GET"}, {"status", 403}, {"times", 1}});
        // A later read fails first in time; the earlier one in order is still the answer.
        if (failing < 3)
            standin->fault({{"path", paths[3]}, {"method", "GET"}, {"status", 500}, {"times", 1}});
        if (failing < 3) standin->fault({{"path", paths[failing]}, {"method", "GET"}, {"delayMs", 150}, {"times", 1}});
        auto answer = call("GET", "mail-workflows");
        EXPECT_EQ(answer.status, 403) << paths[failing] << " " << answer.raw.body;
    }
}

// Each table row becomes one workflow. A dead key is followed from record to record until it
// reaches a key of the catalogue; if that never happens, the key stays as it is.
TEST_F(WorkflowList, TheRepairFollowsMergeRecords) {
    // Puts the end of the chain a, b, c into the catalogue. The other two are not in it, which is
    // what makes them dead keys.
    add_label("c");
    struct Row {
        json keys;
        json repaired;
    };
    merged("a", "b", "2026-01-01T00:00:00.000Z");
    merged("b", "c", "2026-01-02T00:00:00.000Z");
    merged("x", "bill", "2026-01-01T00:00:00.000Z");
    merged("x", "trip", "2026-01-03T00:00:00.000Z");  // newer: wins
    // These two records point at each other, so following them has to stop by itself instead of
    // going round for good.
    merged("p", "q", "2026-01-01T00:00:00.000Z");
    merged("q", "p", "2026-01-02T00:00:00.000Z");
    const Row rows[] = {
        {json({"a"}), json({"c"})},                  // a→b→c
        {json({"x"}), json({"trip"})},               // the newer merge
        {json({"p", "bill"}), json({"p", "bill"})},  // a cycle stays and is not counted
        {json({"b", "c"}), json({"c"})},             // merged into a key already named: once
        {json({"none", "a"}), json({"none", "c"})},  // unrepairable kept, repairable repaired
    };
    std::vector<std::string> ids;
    // Ids are collected in table order, which lets the loop below compare ids[i] with rows[i].
    for (const Row& row : rows) ids.push_back(add_workflow({{"label_keys", row.keys}}));
    auto repaired = call("POST", "mail-workflows/repair-label-references");
    ASSERT_EQ(repaired.status, 200) << repaired.raw.body;
    // Four of five: the list with p and bill comes out unchanged, so it does not count. The list
    // with none and a counts once although one of its keys stays unrepaired.
    EXPECT_EQ(repaired.body, json({{"success", true}, {"repaired", 4}}));
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(stored_workflow(ids[i])["label_keys"], rows[i].repaired) << rows[i].keys.dump();

    // What is left (the cycle's p, the unknown key) cannot be repaired: nothing more to do.
    EXPECT_EQ(call("POST", "mail-workflows/repair-label-references").body["repaired"], 0);
}

TEST_F(WorkflowList, KnownKeysReadNoMergeRecordAndFailedRewritesAreAllTried) {
    // The key is in the catalogue, so there is nothing to replace and the merge records need not
    // be read.
    add_workflow({{"label_keys", {"bill"}}});
    forget_requests();
    EXPECT_EQ(call("POST", "mail-workflows/repair-label-references").body["repaired"], 0);
    EXPECT_TRUE(requests_to("audit_logs", "GET").empty());

    // Removes the workflow of the first half, so that the five rewrites counted at the end are
    // those of the five added here.
    standin->control("DELETE", "rows/mail_workflows");
    merged("old", "bill", "2026-01-01T00:00:00.000Z");
    for (int i = 0; i < 5; ++i) add_workflow({{"label_keys", {"old"}}, {"priority", i}});
    // In order of arrival the first rewrite passes, the next two fail and the last two pass. All
    // five must be sent although the answer is an error, so one failure does not hold up the other
    // workflows.
    standin->fault({{"path", "*/mail_workflows"}, {"method", "PATCH"}, {"status", 500}, {"skip", 1}, {"times", 2}});
    forget_requests();
    auto failed = call("POST", "mail-workflows/repair-label-references");
    EXPECT_EQ(failed.status, 502) << failed.raw.body;
    EXPECT_EQ(requests_to("mail_workflows", "PATCH").size(), 5u);
}

// Without a catalogue there is no valid target, so bill is not turned into trip although a record
// says so. The workflow still counts as repaired because its double bill is folded into one, which
// changes the list.
TEST_F(WorkflowList, AnEmptyCatalogueReplacesNothingButStillReadsTheRecords) {
    standin->control("DELETE", "rows/email_labels");
    merged("bill", "trip", "2026-01-01T00:00:00.000Z");
    const std::string workflow = add_workflow({{"label_keys", {"bill", "bill", "trip"}}});
    forget_requests();
    EXPECT_EQ(call("POST", "mail-workflows/repair-label-references").body["repaired"], 1);
    // One read with a limit of 200 is all the repair asks of the audit log here.
    EXPECT_EQ(requests_to("audit_logs", "GET").size(), 1u);
    EXPECT_EQ(query_value(requests_to("audit_logs", "GET")[0], "limit"), "200");
    EXPECT_EQ(stored_workflow(workflow)["label_keys"], json({"bill", "trip"}));
}

// Runs as a member on purpose: a preview stores nothing and needs no right to manage.
TEST_F(MemberWorkflowList, APreviewChecksTheDraftWritesNothingAndReadsNoReferences) {
    seed_mail({{"subject", "Invoice"}, {"sender_name", "  Ada  "}, {"ai_labels", {"bill"}}, {"ai_summary", "pay"},
               {"received_at", format_rfc3339_millis(std::chrono::system_clock::now() - std::chrono::hours(2))}});
    // A disabled workflow is still part of the preview, which is why one workflow is expected next
    // to the draft.
    add_workflow({{"enabled", false}});
    struct Row {
        json body;
        int days;
        json id;
        int priority;
    };
    const std::string saved = new_uuid_v4();
    // The window follows the rules of the list: 45 gives 30, the text "60" reads as 60, and null
    // reads as 0. A workflowId that is no UUID is replaced by "draft", and a null priority by 10.
    const Row rows[] = {
        {body(), 30, "draft", 10},
        {body({{"days", 45}, {"workflowId", "not-a-uuid"}}), 30, "draft", 10},
        {body({{"days", "60"}, {"workflowId", saved}, {"priority", 7}}), 60, saved, 7},
        {body({{"days", 0}}), 0, "draft", 10},
        {body({{"days", nullptr}, {"priority", nullptr}}), 0, "draft", 10},
    };
    for (const Row& row : rows) {
        // Everything below that counts requests, both the reads that must not happen and the
        // writes, is about this row's call only.
        forget_requests();
        auto answer = call("POST", "mail-workflows/preview", row.body.dump());
        ASSERT_EQ(answer.status, 200) << row.body.dump() << answer.raw.body;
        EXPECT_EQ(answer.body["days"], row.days) << row.body.dump();
        const json& draft = answer.body["matching"]["draft"];
        EXPECT_EQ(draft["id"], row.id);
        EXPECT_EQ(draft["priority"], row.priority);
        EXPECT_EQ(draft["enabled"], true);
        EXPECT_EQ(draft["notifyVia"], "auto");
        EXPECT_EQ(answer.body["matching"]["workflows"].size(), 1u);
        // The draft may name people and channels, but the preview does not look them up; a read of
        // either table would mean it had begun to.
        EXPECT_TRUE(requests_to("team_members", "GET").empty());
        EXPECT_TRUE(requests_to("mail_alert_group_channels", "GET").empty());
        for (const char* method : {"POST", "PATCH", "DELETE"})
            EXPECT_TRUE(requests_to("mail_workflows", method).empty());
    }
    const json previewed = call("POST", "mail-workflows/preview", body().dump()).body;
    record_answer("preview", previewed);
    const json mail = previewed["matching"]["emails"][0];
    // The seeded name has two spaces on each side, which are trimmed for display.
    EXPECT_EQ(mail["sender"], "Ada");
    EXPECT_EQ(mail["subject"], "Invoice");
    EXPECT_EQ(mail["summary"], "pay");
    EXPECT_EQ(mail["pending"], true);

    // Text that is no JSON, JSON that is no object, and an object without the needed fields are
    // refused alike, with 400 and no `code` in the answer.
    for (const std::string& bad : {std::string("not json"), std::string("[1]"), std::string("{}")}) {
        auto refused = call("POST", "mail-workflows/preview", bad);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_FALSE(refused.body.contains("code")) << refused.raw.body;
    }
}

// The number is compared as it is, without rounding: 60.5 gives 30, not 60.
TEST(WorkflowWindow, OnlyTheFourWindowsAreKept) {
    for (const auto& [asked, used] : {std::pair{0.0, 0}, {30.0, 30}, {60.0, 60}, {180.0, 180}, {7.0, 30}, {60.5, 30}, {-30.0, 30}})
        EXPECT_EQ(workflow_window_days(asked), used) << asked;
    // NaN equals no number, itself included, so it matches none of the windows and takes the
    // fallback.
    EXPECT_EQ(workflow_window_days(std::nan("")), 30);
}

}  // namespace
}  // namespace corvane

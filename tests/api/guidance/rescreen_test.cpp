// Judging older mail again against the gateway stand-in: which mails are selected (the newest
// 200 AI-sorted, unhandled ones without an alert, alerts read page by page), the preview, the
// hand-back with the ticked items, and the refusals in their order.
#include "api/guidance/rescreen.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "guidance_test_world.h"

namespace corvane {
namespace {

using nlohmann::json;

class GuidanceRescreen : public test_support::GuidanceWorld {
protected:
    // `n` AI-sorted triaging mails, newest first by their index; their ids in that order.
    std::vector<std::string> seed_sorted(int n, json fields = json::object()) {
        std::vector<std::string> ids;
        json rows = json::array();
        for (int i = 0; i < n; ++i) {
            json row = {{"id", new_uuid_v4()},
                        {"organization_id", organization_id},
                        {"team_id", team_id},
                        {"mailbox_id", mailbox_id},
                        {"subject", "Mail " + std::to_string(i)},
                        {"handling_state", "triaging"},
                        {"state_actor_type", "ai"},
                        {"processing_status", "completed"},
                        {"received_at", fmt::format("2026-02-01T00:00:00.000Z")}};
            // Each mail is one minute older than the one before, and `serial` carries on across
            // calls: after seed_sorted(1) at 00:00 the next batch starts at 23:59 the day before.
            // A later batch is therefore older than an earlier one.
            row["received_at"] = format_rfc3339_millis(*parse_rfc3339("2026-03-01T00:00:00Z") -
                                                       std::chrono::minutes(i + serial));
            // Merged last, so `fields` can replace any default above or add a column.
            row.update(fields);
            ids.push_back(row["id"]);
            rows.push_back(row);
        }
        serial += n;
        standin->control("POST", "rows/email_messages", rows);
        return ids;
    }
    void alert(const std::string& mail, int rows = 1) {
        // All `rows` alerts belong to the same mail, so the number of alert rows can outgrow the
        // number of mails and fill more than one page.
        json list = json::array();
        for (int i = 0; i < rows; ++i)
            list.push_back({{"organization_id", organization_id}, {"email_message_id", mail}, {"level", "high"}});
        standin->control("POST", "rows/mail_alerts", list);
    }
    json preview() { return json_of(preview_guidance_rescreen(state)); }
    json rescreen(const json& body) { return json_of(rescreen_with_guidance(state, post(body))); }

    // Mails seeded so far in this test, which is also the age in minutes of the next one.
    int serial = 0;
    json news = item("client.example", "fyi", "low");
    json other = item("other.example", "noise", "low");
};

TEST_F(GuidanceRescreen, TheNewest200WithoutAlertsGoBackWithTheTickedItems) {
    const std::string active = seed_version("active", json::array({news, other}), {{"version_no", 3}});
    const auto ids = seed_sorted(350);
    // 0 and 199 are the two edges of the newest 200. Five of those 200 drop out, which leaves the
    // 195 expected below, while `total` still counts all 350.
    for (int i : {0, 10, 50, 120, 199}) alert(ids[i]);
    alert(ids[250]);  // beyond the newest 200: changes nothing

    // From here on only the preview's own reads are counted.
    forget_requests();
    EXPECT_EQ(preview(), (json{{"total", 350}, {"count", 195}, {"alreadyCurrent", 0}, {"limit", 200},
                               {"activeVersionNo", 3}}));
    const auto alert_reads = requests_to("mail_alerts", "GET");
    ASSERT_EQ(alert_reads.size(), 2u) << "one page per 100 ids";

    const std::vector<std::string> keys = {key_of(news), key_of(other)};
    // The 5 and the empty text are dropped without refusing the request: the events below name
    // only the two real keys and the reason speaks of 2 rules.
    json reply = rescreen({{"confirm", true}, {"keys", {keys[0], 5, "", keys[1]}}});
    EXPECT_EQ(reply, (json{{"success", true}, {"queued", 195}, {"total", 350}, {"alreadyCurrent", 0}}));

    std::set<std::string> handed_back;
    // The set counts distinct mails, so 195 entries here together with 195 job rows below mean one
    // job per mail and no mail twice.
    for (const auto& event : standin->control("GET", "rows/email_handling_events")) {
        if (event["action_key"] != "ai_rescreen") continue;
        handed_back.insert(event["email_message_id"].get<std::string>());
        EXPECT_EQ(event["metadata"]["title"], "按勾选的规则重新交给 AI 判断");
        EXPECT_EQ(event["metadata"]["exampleKeys"], json(keys));
        EXPECT_EQ(event["reason"], "按勾选的 2 条规则重新判定");
    }
    EXPECT_EQ(handed_back.size(), 195u);
    // ids[10] has an alert and ids[200] is the 201st newest; ids[1] is an ordinary mail inside the
    // limit.
    EXPECT_FALSE(handed_back.contains(ids[10]));
    EXPECT_FALSE(handed_back.contains(ids[200]));
    EXPECT_TRUE(handed_back.contains(ids[1]));
    EXPECT_EQ(standin->control("GET", "rows/email_ai_jobs").size(), 195u);

    // One audit row stands for the whole batch, not one per mail, and it records which version the
    // mails were handed back under.
    const auto rows = audits("ai_guidance.rescreen");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["resource_type"], "team");
    EXPECT_EQ(rows[0]["resource_id"], team_id);
    EXPECT_EQ(rows[0]["changes"], (json{{"team_id", team_id}, {"queued", 195}, {"total", 350}, {"limit", 200},
                                        {"version_id", active}, {"version_no", 3}}));
}

TEST_F(GuidanceRescreen, AlertRowsBeyondOnePageStillLeaveTheirMailOut) {
    seed_version("active", json::array({news}));
    const auto ids = seed_sorted(3);
    // 151 alert rows for two mails: a reader that stopped after the first 100 could miss the row
    // of ids[1] and count 2 mails instead of 1.
    alert(ids[0], 150);
    alert(ids[1]);
    EXPECT_EQ(preview()["count"], 1);
    const auto reads = requests_to("mail_alerts", "GET");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(query_value(reads[1], "offset"), "100");
}

TEST_F(GuidanceRescreen, OnlyFinishedAiSortedUnhandledMailIsSelected) {
    seed_version("active", json::array({news}));
    // Each of these four mails breaks a single condition and keeps the other defaults, so dropping
    // any one filter would raise the total above 1.
    seed_sorted(1, {{"state_actor_type", "user"}});
    seed_sorted(1, {{"processing_status", "processing"}});
    seed_sorted(1, {{"deleted_at", "2026-03-01T00:00:00.000Z"}});
    seed_sorted(1, {{"handling_state", "open"}});
    const auto kept = seed_sorted(1);
    // These mails are missing from `total` as well, unlike mails with an alert, which lower only
    // `count`.
    EXPECT_EQ(preview()["total"], 1);
    EXPECT_EQ(preview()["count"], 1);
}

TEST_F(GuidanceRescreen, WithoutAnActiveVersionNothingIsRead) {
    seed_sorted(3);
    forget_requests();
    // The total is 0 although three mails would qualify: without an active version the answer is
    // given before any mail is looked at.
    EXPECT_EQ(preview(), (json{{"total", 0}, {"count", 0}, {"alreadyCurrent", 0}, {"limit", 200},
                               {"activeVersionNo", nullptr}}));
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
    // The body is well formed, so the refusal can only be about the missing version.
    EXPECT_EQ(rescreen({{"confirm", true}, {"keys", {"k"}}}),
              (json{{"status", 409}, {"error", "还没有发布过，不需要重新判断"}, {"code", nullptr}}));
}

TEST_F(GuidanceRescreen, RefusalsComeInTheirOrder) {
    seed_version("active", json::array({news}));
    seed_sorted(2);
    struct Row {
        const char* what;
        json body;
        int status;
        const char* error;
    };
    // The confirm check comes before the keys. A list left empty once numbers and blank texts are
    // dropped counts as nothing ticked, and a single key outside the active version refuses the
    // whole request, even beside a valid one.
    const Row rows[] = {
        {"confirm as a text", {{"confirm", "true"}, {"keys", {key_of(news)}}}, 400, "请先看一下要重判的数量，再确认执行"},
        {"no confirm", {{"keys", {key_of(news)}}}, 400, "请先看一下要重判的数量，再确认执行"},
        {"keys of numbers only", {{"confirm", true}, {"keys", {1, 2, ""}}}, 400, "请先勾选已发布的资料"},
        {"keys not a list", {{"confirm", true}, {"keys", key_of(news)}}, 400, "请先勾选已发布的资料"},
        {"a key disabled since", {{"confirm", true}, {"keys", {key_of(news), key_of(other)}}}, 409,
         "有的资料已经停用，请刷新后再选"},
    };
    for (const Row& row : rows) {
        json reply = rescreen(row.body);
        EXPECT_EQ(reply["status"], row.status) << row.what;
        EXPECT_EQ(reply["error"], row.error) << row.what;
    }
    // Built by hand because `post` takes JSON and this body must not parse.
    ApiRequest garbled;
    garbled.method = "POST";
    garbled.body = "{confirm";
    EXPECT_EQ(json_of(rescreen_with_guidance(state, garbled))["status"], 400);

    // Covers all the refusals above: none may leave an audit row or a job behind.
    EXPECT_TRUE(audits("ai_guidance.rescreen").empty());
    EXPECT_TRUE(standin->control("GET", "rows/email_ai_jobs").empty());
}

TEST_F(GuidanceRescreen, TheSmartInboxAppMustBeOn) {
    seed_version("active", json::array({news}));
    seed_sorted(2);
    // Removing the purchase rows switches the app off. Confirm and keys are valid, so the 403
    // comes from the app check.
    standin->control("DELETE", "rows/organization_app_purchases");
    json reply = rescreen({{"confirm", true}, {"keys", {key_of(news)}}});
    EXPECT_EQ(reply, (json{{"status", 403},
                           {"error", "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。"},
                           {"code", nullptr}}));
    EXPECT_TRUE(standin->control("GET", "rows/email_ai_jobs").empty());
}

TEST_F(GuidanceRescreen, NothingToSelectIsASuccessWithoutAudit) {
    seed_version("active", json::array({news}));
    const auto ids = seed_sorted(1);
    // The only mail has an alert, so it counts in `total` but nothing is queued.
    alert(ids[0]);
    EXPECT_EQ(rescreen({{"confirm", true}, {"keys", {key_of(news)}}}),
              (json{{"success", true}, {"queued", 0}, {"total", 1}, {"alreadyCurrent", 0},
                    {"message", "没有需要重新判断的邮件"}}));
    EXPECT_TRUE(audits("ai_guidance.rescreen").empty());
}

}  // namespace
}  // namespace corvane

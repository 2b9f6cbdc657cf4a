#include "api/tidy/control.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "api/tidy/estimate.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using json = nlohmann::json;

class TidyControl : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member(role());
        sign_in_seeded();
        script_shell(shell_account(role()));
        standin->control("POST", "rows/organization_app_purchases",
                         {{"organization_id", organization_id}, {"app_id", "smart-inbox"}, {"enabled", true}});
        (void)state.process_wake->wait_for(std::chrono::seconds(0));
    }

    virtual std::string role() const { return "team_admin"; }

    void label(bool enabled) {
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "bills"},
                          {"name", "bills"}, {"enabled", enabled}});
    }

    // `count` mails of the team in one state.
    void mails(int count, json fields) {
        json rows = json::array();
        for (int i = 0; i < count; ++i) {
            json row = {{"organization_id", organization_id},
                        {"team_id", team_id},
                        {"provider_message_id", new_uuid_v4()},
                        {"mailbox_id", new_uuid_v4()},
                        {"received_at", fmt::format("2026-12-{:02}T08:00:00.000Z", 1 + i % 28)},
                        {"processing_status", "completed"},
                        {"ai_labels", json::array()},
                        {"labels_edited_at", nullptr},
                        {"handling_state", "done"},
                        {"state_actor_type", "ai"},
                        {"deleted_at", nullptr}};
            row.update(fields);
            rows.push_back(row);
        }
        standin->seed({{"rows", {{"email_messages", rows}}}});
    }

    Answer start(json body) { return call("POST", "mail-tidy", body.dump()); }
    std::string jobs() { return local_text("SELECT count(*) FROM mail_tidy_jobs"); }
    json audits() { return standin->control("GET", "rows/audit_logs"); }
    bool woken() { return state.process_wake->wait_for(std::chrono::seconds(0)); }
};

TEST_F(TidyControl, TheEstimateCountsEachStepAndItsArithmetic) {
    mails(10, json::object());                                                  // relabel
    mails(20, {{"processing_status", "failed"}, {"ai_processed_at", nullptr}});  // analyze
    mails(2, {{"labels_edited_at", "2026-12-02T00:00:00.000Z"}});               // manual
    mails(3, {{"processing_status", "pending"}});                              // waiting
    auto context = *gateway_request_context(state);
    struct Case {
        std::vector<std::string> steps;
        json expected;  // the members checked
    };
    const Case cases[] = {
        {{"relabel"}, {{"relabel", 10}, {"analyze", 0}, {"manual", 2}, {"waiting", 3}, {"aiEmails", 0},
                       {"total", 10}, {"estimateSeconds", 5}, {"scope", 35}, {"long", false}}},
        {{"relabel", "analyze"}, {{"relabel", 10}, {"analyze", 23}, {"waiting", 0}, {"aiEmails", 23},
                                  {"total", 33}, {"estimateSeconds", 22}}},
        {{"group"}, {{"group", 0}, {"unavailable", 0}, {"total", 0}, {"estimateSeconds", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json(c.steps).dump());
        auto estimate = build_tidy_estimate(state, context, c.steps, TidyScope{});
        ASSERT_TRUE(estimate) << estimate.error().message;
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ((*estimate)[key], value) << key;
        EXPECT_EQ((*estimate)["earliest"], "2026-12-01T08:00:00.000Z");
        EXPECT_EQ((*estimate)["latest"], "2026-12-20T08:00:00.000Z");
    }
    // Group candidates whose mailbox this computer lacks are "unavailable".
    mails(4, {{"handling_state", "open"}});
    auto grouped = build_tidy_estimate(state, context, std::vector<std::string>{"group"}, TidyScope{});
    ASSERT_TRUE(grouped);
    EXPECT_EQ((*grouped)["unavailable"], 4);
    EXPECT_EQ((*grouped)["group"], 0);

    // Through the route: a bad query answers its 400, steps first.
    EXPECT_EQ(call("GET", "mail-tidy/estimate?days=7").body["error"], "请至少勾选一项整理内容");
    EXPECT_EQ(call("GET", "mail-tidy/estimate?steps=relabel&days=7").body["error"],
              "时间范围只能选最近 30 天、最近 90 天或全部");
    const auto answered = call("GET", "mail-tidy/estimate?steps=relabel,analyze&untaggedOnly=1");
    ASSERT_EQ(answered.status, 200) << answered.raw.body;
    EXPECT_EQ(answered.body["analyze"], 23);

    // An empty scope: nulls.
    TidyScope nowhere{{new_uuid_v4()}, std::nullopt, false};
    auto empty = build_tidy_estimate(state, context, std::vector<std::string>{"relabel"}, nowhere);
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)["earliest"].is_null());
    EXPECT_TRUE((*empty)["latest"].is_null());
    EXPECT_EQ((*empty)["scope"], 0);
}

TEST(TidyEstimateObject, TotalsOverlapsLengthAndDuration) {
    struct Case {
        const char* name;
        TidyEstimateCounts counts;
        json expected;  // the members checked
    };
    const Case cases[] = {
        {"all three steps", {.relabel = 10, .analyze = 20, .group = 8},
         {{"total", 38}, {"emails", 38}, {"estimateSeconds", 20}, {"aiEmails", 20}, {"long", false}}},
        {"group alone rounds down", {.group = 3}, {{"total", 3}, {"estimateSeconds", 0}}},
        {"largest at 5000", {.relabel = 5000, .analyze = 10}, {{"long", false}}},
        {"largest at 5001", {.relabel = 10, .group = 5001}, {{"long", true}}},
        {"overlaps past the total", {.relabel = 3, .analyze = 2, .group = 4, .relabel_group = 8, .analysis_group = 4},
         {{"total", 9}, {"emails", 0}}},
        {"overlaps within", {.relabel = 3, .analyze = 2, .group = 4, .relabel_group = 2, .analysis_group = 1},
         {{"emails", 6}}},
        {"candidates beyond reach", {.group_candidates = 7, .group = 2}, {{"unavailable", 5}}},
        {"fewer candidates than reached", {.group_candidates = 1, .group = 2}, {{"unavailable", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json estimate = tidy_estimate_object(c.counts, nullptr, nullptr);
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(estimate[key], value) << key;
        EXPECT_TRUE(estimate["earliest"].is_null());
    }
}

TEST_F(TidyControl, ARemoteCountWithoutMailboxesIsZerosAndCached) {
    const auto answer = call("GET", "mail-tidy/remote-count?days=30");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body, (json{{"earliest", nullptr}, {"missing", 0}, {"timedOut", 0}, {"unreachable", 0}}));
    EXPECT_EQ(call("GET", "mail-tidy/remote-count?mailboxIds=bad").body["error"], "邮箱编号不对");
    EXPECT_EQ(tidy_ai_mail_count(std::vector<std::string>{"relabel"}, RemoteCount{5, 2, 1, {}}), 0u);
    EXPECT_EQ(tidy_ai_mail_count(std::vector<std::string>{"group"}, RemoteCount{5, 2, 1, {}}), 6u);
}

TEST_F(TidyControl, StartRefusalsInOrderLeaveNothingBehind) {
    struct Refusal {
        const char* name;
        std::function<void()> arrange;
        json body;
        int status;
        std::string message;
    };
    const json good = {{"confirm", true}, {"confirmCost", true}, {"steps", {"relabel"}}};
    const Refusal refusals[] = {
        {"no confirm", [] {}, {{"steps", {"relabel"}}}, 400, "请先看一下要整理的数量，再确认开始"},
        {"confirm as text", [] {}, {{"confirm", "true"}}, 400, "请先看一下要整理的数量，再确认开始"},
        {"no step", [] {}, {{"confirm", true}, {"mailboxIds", {"bad"}}}, 400, "请至少勾选一项整理内容"},
        {"bad mailbox", [] {}, {{"confirm", true}, {"steps", {"group"}}, {"mailboxIds", {"bad"}}}, 400,
         "邮箱编号不对"},
        {"no label", [] {}, good, 409, "还没有启用的分类，请先在智能分类里建分类"},
        {"nothing to tidy", [&] { label(true); }, good, 409, "范围内没有可整理的邮件"},
        {"cost not confirmed",
         [&] { mails(2, {{"processing_status", "failed"}, {"ai_processed_at", nullptr}}); },
         {{"confirm", true}, {"steps", {"relabel", "analyze"}}}, 400,
         "有邮件要交给 AI 分析，会用 AI 额度，请确认后再开始"},
        {"active job",
         [&] {
             local("INSERT INTO mail_tidy_jobs (id, team_id, organization_id, profile_id, steps, scope, "
                   "state, phase, created_at, updated_at) VALUES ('open', '" + team_id +
                   "', 'o', 'p', '[]', '{}', 'paused', 'relabel', 'x', 'x')");
         },
         good, 409, "已经有一个整理任务在进行，请先看当前任务"},
        {"pending grouping",
         [&] {
             local("UPDATE mail_tidy_jobs SET state = 'done' WHERE id = 'open'");
             local("INSERT INTO mail_tidy_group_items (job_id, email_id, status, created_at, updated_at) "
                   "VALUES ('open', 'm1', 'pending', 'x', 'x')");
             standin->control("POST", "rows/worker_jobs",
                              {{"organization_id", organization_id}, {"team_id", team_id},
                               {"job_type", "work_claim"}, {"dedupe_key", "work-claim:m1"}, {"status", "queued"}});
         },
         good, 409, "上一次整理排给后台的“归到一起”还没处理完，请等它完成后再开始"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        r.arrange();
        const auto answer = start(r.body);
        EXPECT_EQ(answer.status, r.status) << answer.raw.body;
        EXPECT_EQ(answer.body["error"], r.message);
        EXPECT_EQ(local_text("SELECT count(*) FROM mail_tidy_jobs WHERE id != 'open'"), "0");
        EXPECT_TRUE(audits().empty());
        EXPECT_FALSE(woken());
    }
}

TEST_F(TidyControl, SmartInboxOffRefusesTheStart) {
    label(true);
    mails(1, json::object());
    standin->control("PATCH", "rows/organization_app_purchases?app_id.eq=smart-inbox", {{"enabled", false}});
    const auto answer = start({{"confirm", true}, {"steps", {"relabel"}}});
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["error"], "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。");
    EXPECT_EQ(jobs(), "0");
    EXPECT_EQ(call("GET", "mail-tidy/current").body["sortingEnabled"], false);
}

TEST_F(TidyControl, AStartRecordsTheJobAuditsItAndWakesTheRound) {
    label(true);
    mails(3, json::object());
    const auto answer = start({{"confirm", true}, {"steps", {"relabel"}}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const json job = answer.body["job"];
    EXPECT_EQ(job["phase"], "fetch");
    EXPECT_EQ(job["state"], "running");
    EXPECT_EQ(job["total"], 3);
    json counters = default_tidy_counters();
    counters["emails"] = 3;
    counters["fetchPlanned"] = 0;
    EXPECT_EQ(job["counters"], counters);
    EXPECT_EQ(job["failedIds"], json::array());
    EXPECT_EQ(job["changedIds"], json::array());
    EXPECT_TRUE(job["groupProgress"].is_null());
    EXPECT_EQ(answer.body["estimate"]["relabel"], 3);
    EXPECT_EQ(answer.body["toFetch"]["missing"], 0);
    EXPECT_TRUE(woken());
    const json audit = audits();
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0]["action"], "mail_tidy.start");
    EXPECT_EQ(audit[0]["resource_type"], "team");
    EXPECT_EQ(audit[0]["changes"]["toFetch"], 0);
    EXPECT_TRUE(audit[0]["changes"]["toFetch"].is_number_integer());
    EXPECT_EQ(audit[0]["changes"]["job_id"], job["id"]);

    // Pause twice, resume, a resume of a running job, cancel, current.
    local("UPDATE mail_tidy_jobs SET note = 'other'");
    EXPECT_EQ(call("POST", "mail-tidy/pause").body["job"]["note"], "已暂停");
    local("UPDATE mail_tidy_jobs SET note = 'other'");
    const auto paused = call("POST", "mail-tidy/pause");
    EXPECT_EQ(paused.body["job"]["state"], "paused");
    EXPECT_EQ(paused.body["job"]["note"], "已暂停");
    EXPECT_FALSE(woken());
    const auto resumed = call("POST", "mail-tidy/resume");
    EXPECT_EQ(resumed.body["job"]["state"], "running");
    EXPECT_TRUE(resumed.body["job"]["note"].is_null());
    EXPECT_TRUE(woken());
    const auto again = call("POST", "mail-tidy/resume");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body["error"], "任务没有暂停");
    local("UPDATE mail_tidy_jobs SET failed_ids = '[\"x\"]'");
    const auto cancelled = call("POST", "mail-tidy/cancel");
    EXPECT_EQ(cancelled.body["job"]["state"], "cancelled");
    EXPECT_EQ(cancelled.body["job"]["note"], "已取消");
    EXPECT_TRUE(cancelled.body["job"]["finishedAt"].is_string());
    EXPECT_EQ(cancelled.body["job"]["failedIds"], json({"x"}));
    for (const char* path : {"mail-tidy/pause", "mail-tidy/resume", "mail-tidy/cancel"}) {
        const auto none = call("POST", path);
        EXPECT_EQ(none.status, 409) << path;
        EXPECT_EQ(none.body["error"], "现在没有进行中的整理任务");
    }
    const auto current = call("GET", "mail-tidy/current");
    ASSERT_EQ(current.status, 200);
    EXPECT_EQ(current.body["sortingEnabled"], true);
    EXPECT_EQ(current.body["job"]["state"], "cancelled");
}

// Over untagged mail only, the group step still takes open mail that carries labels: the page
// says the tidy will process those too, and the job's range counts them, so the finished card's
// count in range is not smaller than what the page promised.
TEST_F(TidyControl, AnUntaggedStartCountsTheOpenMailItGroupsInItsRange) {
    label(true);
    const std::string box = new_uuid_v4();
    state.mail_accounts->set_mail_accounts(
        "key", {MailAccountRow{box, "box@corvane.test", "active", std::string("pw"),
                               json{{"host", "imap.corvane.test"}, {"port", 993}, {"secure", true},
                                    {"smtpHost", "smtp.corvane.test"}, {"smtpPort", 465},
                                    {"smtpSecurity", "tls"}}}});
    mails(2, {{"mailbox_id", box}});
    mails(3, {{"mailbox_id", box}, {"ai_labels", {"bills"}}, {"handling_state", "open"}});
    const auto answer = start({{"confirm", true}, {"confirmCost", true}, {"steps", {"relabel", "group"}},
                               {"untaggedOnly", true}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["estimate"]["scope"], 2);
    EXPECT_EQ(answer.body["estimate"]["emails"], 5);
    EXPECT_EQ(answer.body["job"]["counters"]["emails"], 5);
}

TEST_F(TidyControl, TwoStartsAtOnceGiveOneJob) {
    label(true);
    mails(2, json::object());
    const json body = {{"confirm", true}, {"steps", {"relabel"}}};
    auto first = std::async(std::launch::async, [&] { return start(body).status; });
    const int second = start(body).status;
    const int statuses[] = {first.get(), second};
    EXPECT_TRUE((statuses[0] == 200 && statuses[1] == 409) || (statuses[0] == 409 && statuses[1] == 200))
        << statuses[0] << " " << statuses[1];
    EXPECT_EQ(jobs(), "1");
}

TEST_F(TidyControl, FinishingAJobAuditsAndLogsIt) {
    label(true);
    mails(1, json::object());
    ASSERT_EQ(start({{"confirm", true}, {"steps", {"relabel"}}}).status, 200);
    TidyJob job = *load_active_tidy_job(state, team_id);
    job.processed = 7;
    job.counters["changed"] = 4;
    job.cursor_id = "m1";
    test_support::LogCapture log;
    finish_tidy_job(state, *gateway_request_context(state), job);
    const TidyJob done = *load_current_tidy_job(state, team_id);
    EXPECT_EQ(done.state, "done");
    EXPECT_EQ(done.phase, "done");
    EXPECT_FALSE(done.note);
    EXPECT_FALSE(done.cursor_id);
    EXPECT_TRUE(done.finished_at);
    EXPECT_TRUE(log.contains("[TIDY] 整理完成：处理 7 封，分类变了 4 封"));
    const json audit = audits();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[1]["action"], "mail_tidy.finish");
    EXPECT_EQ(audit[1]["changes"]["processed"], 7);
    EXPECT_EQ(audit[1]["changes"]["counters"]["changed"], 4);
}

class MemberTidyControl : public TidyControl {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(MemberTidyControl, AMemberIsRefusedByTheRouterOrTheHandler) {
    const auto started = start({{"confirm", true}, {"steps", {"relabel"}}});
    EXPECT_EQ(started.status, 403);
    EXPECT_EQ(started.body["error"], "只有团队管理者可以执行这个操作");
    ApiRequest request;
    request.body = R"({"steps":["relabel"]})";
    const ApiReply unconfirmed = start_mail_tidy(state, request);
    EXPECT_EQ(std::get<ApiError>(unconfirmed.form).status, 400);
    const auto current = call("GET", "mail-tidy/current");
    EXPECT_EQ(current.status, 403);
    EXPECT_EQ(current.body["error"], "只有团队管理者可以整理邮件");
    EXPECT_EQ(call("GET", "mail-tidy/estimate?steps=relabel").body["error"], "只有团队管理者可以整理邮件");
    EXPECT_EQ(jobs(), "0");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

class TidyRemoteCount : public TidyControl {};

TEST_F(TidyRemoteCount, ARefusedMailboxIsUnreachableCachedAndNeverLogsItsPassword) {
    const std::string mailbox = new_uuid_v4();
    // A closed port on this machine: the connection is refused at once.
    state.mail_accounts->set_mail_accounts(
        "key", {MailAccountRow{mailbox, "ann@corvane.test", "active", std::string("s3cret-pw"),
                               json{{"host", "127.0.0.1"}, {"port", 1}, {"secure", false},
                                    {"smtpHost", "127.0.0.1"}, {"smtpPort", 1}, {"smtpSecurity", "none"}}}});
    const RequestContext context = *gateway_request_context(state);
    auto now = std::chrono::steady_clock::now();
    const TidyMonotonicClock clock = [&now] { return now; };
    test_support::LogCapture log;
    const RemoteCount first = count_remote_unfetched_mails(state, context, {}, true, false, clock);
    EXPECT_EQ(first.unreachable, 1u);
    EXPECT_EQ(first.timed_out, 0u);
    EXPECT_EQ(first.missing, 0u);
    EXPECT_TRUE(log.contains("[TIDY] 查邮箱里还有多少封没收取失败："));
    EXPECT_FALSE(log.contains("s3cret-pw"));

    // Cached for 300 s of the monotonic clock.
    now += std::chrono::seconds(299);
    test_support::LogCapture cached_log;
    EXPECT_EQ(count_remote_unfetched_mails(state, context, {}, true, false, clock).unreachable, 1u);
    EXPECT_FALSE(cached_log.contains("[TIDY] 查邮箱里还有多少封没收取失败："));
    // The start's count always asks again.
    EXPECT_EQ(count_remote_unfetched_mails(state, context, {}, false, true, clock).unreachable, 1u);
    EXPECT_TRUE(cached_log.contains("[TIDY] 查邮箱里还有多少封没收取失败："));
    test_support::LogCapture late_log;
    now += std::chrono::seconds(2);
    EXPECT_EQ(count_remote_unfetched_mails(state, context, {}, true, false, clock).unreachable, 1u);
    EXPECT_TRUE(late_log.contains("[TIDY] 查邮箱里还有多少封没收取失败："));

    // A started job drops the team's cached counts.
    forget_team_remote_counts(state, context.team_id);
    test_support::LogCapture forgotten_log;
    EXPECT_EQ(count_remote_unfetched_mails(state, context, {}, true, false, clock).unreachable, 1u);
    EXPECT_TRUE(forgotten_log.contains("[TIDY] 查邮箱里还有多少封没收取失败："));
}

}  // namespace
}  // namespace corvane

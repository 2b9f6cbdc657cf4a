// The screening round against the gateway stand-in, with the round's clock fixed: the switches,
// which jobs are due at the limits, the batch of twenty and the backlog, retries and failures,
// the pause when the AI is busy, the smart-inbox app off, ended jobs of pending mail, and two
// desktops racing for one job.
#include "api/screening/round.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/shell/shell_cache.h"
#include "app/migrations.h"
#include "base/utf8_cut.h"
#include "screening_world.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;

const SysTime kRoundNow = *parse_rfc3339("2026-03-01T10:00:00.000Z");

// A negative offset lies in the past: -601 gives 09:49:59.000Z and 30 gives 10:00:30.000Z.
std::string round_at(std::chrono::seconds offset) {
    return format_rfc3339_millis(kRoundNow + offset);
}

class ScreeningRound : public test_support::ScreeningWorld {
protected:
    // The base set-up must come first, since screening_on dereferences the gateway client that is
    // already in the state.
    void SetUp() override {
        ScreeningWorld::SetUp();
        screening_on(true);
    }

    // The client is held as a pointer to const, so the setting is changed on a copy and the
    // pointer replaced; anyone still holding the old pointer keeps the old setting. No value means
    // the desktop has no setting of its own and the server's switch decides.
    void screening_on(std::optional<bool> on) {
        GatewayClient client = *state.access.gateway;
        client.desktop_screening = on;
        state.access.gateway = std::make_shared<const GatewayClient>(client);
    }

    bool round() {
        return run_screening_round(state, {mailbox_id}, [] { return kRoundNow; });
    }

    // A pending mail received `minute` minutes after nine, with a job of `job` fields (none: no
    // job).
    std::string queued(int minute, std::optional<json> job = json::object(),
                       json fields = json::object()) {
        fields["received_at"] = fmt::format("2026-03-01T09:{:02}:00.000Z", minute);
        const std::string id = add_mail(fields);
        if (job) {
            json row = {{"organization_id", organization_id}, {"email_message_id", id}};
            row.update(*job);
            standin->control("POST", "rows/email_ai_jobs", row);
        }
        return id;
    }

    std::size_t claims() {
        std::size_t n = 0;
        for (const auto& sent : requests_to("email_ai_jobs", "PATCH"))
            if (sent["body"].value("status", "") == "processing") ++n;
        return n;
    }
};

TEST_F(ScreeningRound, SwitchesKeepTheRoundFromReadingAnything) {
    queued(1);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> mailboxes;
    };
    const Case cases[] = {
        {"no mailbox", [] {}, {}},
        {"setting off", [&] { screening_on(false); }, {mailbox_id}},
        {"server's switch off", [&] { screening_on(std::nullopt); }, {mailbox_id}},
        {"no gateway", [&] { state.access.gateway.reset(); }, {mailbox_id}},
    };
    // Holding this second pointer keeps the client alive when the last case resets the one in the
    // state.
    const auto gateway = state.access.gateway;
    for (const Case& c : cases) {
        // Undoes the previous case's arrangement first, so that each case differs from the working
        // set-up in one point only.
        state.access.gateway = gateway;
        c.arrange();
        forget_requests();
        EXPECT_FALSE(run_screening_round(state, c.mailboxes, [] { return kRoundNow; })) << c.what;
        // Seeing no read of the mail list shows that the round stopped before its first query, not
        // merely that it found nothing to do.
        EXPECT_TRUE(requests_to("email_messages", "GET").empty()) << c.what;
        EXPECT_TRUE(screening_calls().empty()) << c.what;
    }

}

TEST_F(ScreeningRound, FollowsTheServersSwitchWhenOn) {
    json account = shell_account(role());
    account["desktopScreening"] = true;
    script_shell(account);
    // The account is cached, so without this the round could still decide by the one fetched
    // before the switch was scripted.
    clear_shell_cache(state);
    screening_on(std::nullopt);
    queued(1);
    script_answer({{"action_type", "fyi"}});
    EXPECT_FALSE(round());
    EXPECT_EQ(screening_calls().size(), 1u);
}

TEST_F(ScreeningRound, NoPendingMailReadsNoJobAndLogsNothing) {
    add_mail({{"processing_status", "completed"}});
    // Capturing starts after the mail is added, so only lines written by the round count.
    LogCapture log;
    EXPECT_FALSE(round());
    EXPECT_TRUE(standin->requests("*/email_ai_jobs").empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScreeningRound, DueJobsAtTheLimits) {
    using std::chrono::seconds;
    // Both sides of each limit are covered. A job available up to 30 seconds ahead is due, at 31
    // it is not; a running job is taken over once it started more than 600 seconds ago, so 601 is
    // due and 600 is left alone.
    const std::string due_30 = queued(1, json{{"available_at", round_at(seconds(30))}});
    const std::string late_31 = queued(2, json{{"available_at", round_at(seconds(31))}});
    const std::string stale_601 =
        queued(3, json{{"status", "processing"}, {"started_at", round_at(seconds(-601))}});
    const std::string fresh_600 =
        queued(4, json{{"status", "processing"}, {"started_at", round_at(seconds(-600))}});
    // A running job with no start time counts as abandoned, and an available time that cannot be
    // read does not hold a job back. Otherwise such rows would wait for ever.
    const std::string never_started = queued(5, json{{"status", "processing"}});
    const std::string unreadable = queued(6, json{{"available_at", "soon"}});
    // This mail has no job row, yet the checks below find a completed one, so the round has to
    // create it.
    const std::string without_job = queued(7, std::nullopt);
    // One answer for each of the five due mails; late_31 and fresh_600 must not use up any.
    script_answer({{"action_type", "fyi"}}, 5);
    EXPECT_FALSE(round());

    for (const auto& id : {due_30, stale_601, never_started, unreadable, without_job}) {
        EXPECT_EQ(job_of(id)["status"], "completed") << id;
        EXPECT_EQ(job_of(id)["attempts"], 1) << id;
        EXPECT_EQ(mail_row(id)["processing_status"], "completed") << id;
    }
    EXPECT_EQ(job_of(late_31)["status"], "pending");
    EXPECT_EQ(job_of(fresh_600)["status"], "processing");
    EXPECT_EQ(screening_calls().size(), 5u);
}

// The due list keeps mail order (newest first) and reads only the first row of each mail.
TEST(ScreeningDueJobs, KeepMailOrder) {
    // Row 3 must not replace row 1 for mail a, and mail c drops out because its status is not a
    // text. Mail d stays due although its id and attempts have the wrong type; both are read as 0.
    const std::vector<json> rows = {
        {{"id", 1}, {"email_message_id", "a"}, {"status", "pending"}, {"attempts", 2}},
        {{"id", 2}, {"email_message_id", "b"}, {"status", "processing"}},
        {{"id", 3}, {"email_message_id", "a"}, {"status", "completed"}},
        {{"id", 4}, {"email_message_id", "c"}, {"status", 7}},
        {{"id", "5"}, {"email_message_id", "d"}, {"status", "pending"}, {"attempts", "x"}},
    };
    const auto due = select_due_jobs({"d", "c", "b", "a"}, rows, kRoundNow);
    // Four mails go in and c is dropped, which leaves d, b, a in the order of the first argument,
    // not in the order of the rows.
    ASSERT_EQ(due.size(), 3u);
    EXPECT_EQ(due[0].email_message_id, "d");
    EXPECT_EQ(due[0].job_id, 0);
    EXPECT_EQ(due[0].attempts, 0);
    EXPECT_EQ(due[1].email_message_id, "b");
    EXPECT_TRUE(due[1].was_processing);
    EXPECT_FALSE(due[1].seen_started_at);
    EXPECT_EQ(due[2].email_message_id, "a");
    EXPECT_EQ(due[2].job_id, 1);
    EXPECT_EQ(due[2].attempts, 2);
}

TEST_F(ScreeningRound, TwentyJobsARoundAndABacklogRunsOnAtOnce) {
    for (int i = 0; i < 20; ++i) queued(i);
    script_answer({{"action_type", "fyi"}}, 20);
    // Exactly twenty fills the batch and leaves nothing behind, so no further round is asked for.
    EXPECT_FALSE(round());
    EXPECT_EQ(screening_calls().size(), 20u);

    // With this one, 22 mails are pending, at minutes 0 and 11 to 31. The newest twenty are 12 to
    // 31, so minutes 0 and 11 wait and the round reports a backlog.
    const std::string oldest = queued(0);
    for (int i = 1; i <= 21; ++i) queued(10 + i);
    forget_requests();
    script_answer({{"action_type", "fyi"}}, 20);
    LogCapture log;
    EXPECT_TRUE(round());
    EXPECT_EQ(screening_calls().size(), 20u);
    EXPECT_EQ(job_of(oldest)["status"], "pending");
    EXPECT_TRUE(log.contains("[AI] 初筛完成 20 封，还有积压，马上接着跑"));

    // When every attempt fails, a backlog does not make the round run again.
    for (int i = 1; i <= 20; ++i) queued(40 + i);
    forget_requests();
    script_screening(
        {{"status", 503}, {"body", {{"success", false}, {"code", "AI_SERVICE_UNAVAILABLE"}}}}, 20);
    // Two older jobs and twenty new ones are pending, so work is left over again. But nothing
    // succeeded, and returning true would send the caller straight back to a service that is down.
    EXPECT_FALSE(round());
    EXPECT_EQ(screening_calls().size(), 20u);
}

TEST_F(ScreeningRound, FailedAttemptsRetryThenFail) {
    const std::string first = queued(1);
    // Starts with two attempts used, so this round's failure is the third and last, while the job
    // above is on its first.
    const std::string third = queued(2, json{{"attempts", 2}});
    const json unavailable = {{"status", 503},
                              {"body", {{"success", false}, {"code", "AI_SERVICE_UNAVAILABLE"},
                                        {"message", "模型挂了"}}}};
    script_screening(unavailable, 2);
    LogCapture log;
    EXPECT_FALSE(round());

    EXPECT_EQ(job_of(first)["status"], "pending");
    // The retry is set 60 seconds after the round's clock. The job and the mail both go back to
    // pending with the error text kept, so the reason shows while the mail waits.
    EXPECT_EQ(job_of(first)["available_at"], round_at(std::chrono::seconds(60)));
    EXPECT_EQ(job_of(first)["last_error"], "模型挂了");
    EXPECT_EQ(mail_row(first)["processing_status"], "pending");
    EXPECT_EQ(mail_row(first)["ai_error"], "模型挂了");
    EXPECT_TRUE(log.contains("[AI] 初筛 " + first + " 失败（第 1 次）：模型挂了"));
    EXPECT_EQ(job_of(third)["status"], "failed");
    EXPECT_EQ(mail_row(third)["processing_status"], "failed");
    EXPECT_TRUE(log.contains("[AI] 初筛 " + third + " 失败（第 3 次）：模型挂了"));

    // Refused for good on the first attempt; the retried job is not due yet.
    const std::string forbidden = queued(3);
    // One answer is enough: the second round has the same clock, and the first job, available only
    // 60 seconds later, lies beyond the 30 seconds that still count as due.
    script_screening({{"status", 403}, {"body", {{"success", false}, {"code", "AI_FORBIDDEN"}}}});
    EXPECT_FALSE(round());
    EXPECT_EQ(job_of(forbidden)["status"], "failed");
    EXPECT_EQ(job_of(forbidden)["attempts"], 1);
    EXPECT_EQ(mail_row(forbidden)["processing_status"], "failed");
    // The refusal carries a code but no message, so the stored text is the program's own wording
    // for it.
    EXPECT_EQ(mail_row(forbidden)["ai_error"], "你不能使用这个账户的 AI 功能");
    EXPECT_EQ(job_of(first)["attempts"], 1);
}

TEST_F(ScreeningRound, ABusyAiPausesTheRoundAndGivesTheAttemptBack) {
    // Starting at one attempt makes the return visible: the count must end at 1, neither raised to
    // 2 by the try nor set back to 0.
    for (int i = 0; i < 6; ++i) queued(i, json{{"attempts", 1}});
    // The delay keeps several calls open at the same time, so refusals also reach jobs that were
    // running when the pause began.
    script_screening({{"status", 429}, {"body", {{"success", false}, {"code", "AI_RATE_LIMITED"}}},
                      {"delayMs", 50}},
                     6);
    LogCapture log;
    EXPECT_FALSE(round());
    std::size_t pending = 0;
    for (const auto& job : standin->control("GET", "rows/email_ai_jobs")) {
        EXPECT_NE(job["status"], "processing");
        EXPECT_EQ(job["attempts"], 1);
        // No waiting time is set, unlike after a failure, so the next round can take these jobs at
        // once.
        EXPECT_TRUE(job.value("available_at", json()).is_null());
        pending += job["status"] == "pending";
    }
    EXPECT_EQ(pending, 6u);
    // Only the jobs already running when the first refusal came were tried.
    EXPECT_LE(screening_calls().size(), kScreeningThreads);
    std::size_t paused_lines = 0;
    // Adds 0 or 1 for each line. Several workers may be refused, but the pause is logged once for
    // the round.
    for (const auto& line : log.lines()) paused_lines += line.starts_with("[AI] 初筛暂停到下一轮：");
    EXPECT_EQ(paused_lines, 1u);
    for (const auto& mail : standin->control("GET", "rows/email_messages")) {
        EXPECT_EQ(mail["processing_status"], "pending");
        EXPECT_TRUE(mail.value("ai_error", json()).is_null());
    }
}

TEST_F(ScreeningRound, WithTheAppOffNewMailIsIgnored) {
    standin->control("PATCH", "rows/organization_app_purchases?app_id.eq=smart-inbox",
                     {{"enabled", false}});
    // Three kinds of mail part ways here: without a job it is ignored, with a job it is still
    // screened, and a mail that was already screened once stays pending and gets no job.
    const std::string fresh = queued(1, std::nullopt);
    const std::string with_job = queued(2);
    const std::string screened_before =
        queued(3, std::nullopt, {{"ai_processed_at", "2026-02-01T00:00:00.000Z"}});
    script_answer({{"action_type", "fyi"}});
    EXPECT_FALSE(round());
    EXPECT_EQ(mail_row(fresh)["processing_status"], "ignored");
    EXPECT_EQ(mail_row(with_job)["processing_status"], "completed");
    EXPECT_EQ(mail_row(screened_before)["processing_status"], "pending");
    EXPECT_TRUE(job_of(fresh).is_null());
    EXPECT_TRUE(job_of(screened_before).is_null());
    EXPECT_EQ(screening_calls().size(), 1u);
}

TEST_F(ScreeningRound, PendingMailWhoseJobEndedDoesNotStayStuck) {
    // The mail is pending though its job is completed, so it is screened afresh. The count starts
    // over: two earlier attempts end as 1, not 3.
    const std::string handed_back = queued(1, json{{"status", "completed"}, {"attempts", 2}});
    // Here the job failed for good but the mail never learned of it. The round copies the status
    // and last_error to the mail without calling the AI, hence a single call below.
    const std::string lost_failure =
        queued(2, json{{"status", "failed"}, {"attempts", 3}, {"last_error", "AI 服务出错"}});
    script_answer({{"action_type", "fyi"}});
    EXPECT_FALSE(round());
    EXPECT_EQ(mail_row(handed_back)["processing_status"], "completed");
    EXPECT_EQ(job_of(handed_back)["status"], "completed");
    EXPECT_EQ(job_of(handed_back)["attempts"], 1);
    EXPECT_EQ(mail_row(lost_failure)["processing_status"], "failed");
    EXPECT_EQ(mail_row(lost_failure)["ai_error"], "AI 服务出错");
    EXPECT_EQ(screening_calls().size(), 1u);
}

TEST_F(ScreeningRound, ErrorTextsAreCutToTwoThousandCharacters) {
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += "错";
    ApiError error = api_error_with_status(500, long_text);
    const std::string cut = screening_error_text(error);
    EXPECT_EQ(char_count(cut), 2000u);
    // As a true prefix, the cut text ends on a whole character and has nothing appended to mark
    // the cut.
    EXPECT_TRUE(long_text.starts_with(cut));
}

// Two desktops of the team (two states, two data folders) race for one job: one screens it.
TEST_F(ScreeningRound, TwoDesktopsScreenAJobOnce) {
    const std::string id = queued(1);
    test_support::TempDir other_dir;
    AppState other = state;
    auto migrated = run_migrations(other_dir.path() / "quillnest.db");
    ASSERT_TRUE(migrated);
    other.db_path = std::make_shared<const std::filesystem::path>(*migrated);
    // add_local_mail works on the fixture's state, so the two are exchanged for one call to store
    // the body in the second desktop's database, then exchanged back.
    std::swap(state, other);
    add_local_mail(id, "Please send the invoice.", std::nullopt);
    std::swap(state, other);

    // Two answers are ready, so a second screening would succeed and show up as a second call
    // instead of hiding behind an error.
    script_answer({{"action_type", "fyi"}}, 2);
    // Holds the winner's call open for 300 ms, so the other round meets the job while it is being
    // processed.
    standin->fault({{"path", "/workflow/*/tessaline-email-screening"}, {"delayMs", 300}});
    bool first = true, second = true;
    std::thread racer(
        [&] { second = run_screening_round(other, {mailbox_id}, [] { return kRoundNow; }); });
    first = round();
    // The thread writes to second and uses other by reference, so it must have ended before second
    // is read or either goes out of scope.
    racer.join();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(screening_calls().size(), 1u);
    EXPECT_EQ(job_of(id)["status"], "completed");
    EXPECT_EQ(job_of(id)["attempts"], 1);
}

}  // namespace
}  // namespace corvane

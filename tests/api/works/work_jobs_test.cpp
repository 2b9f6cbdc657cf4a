// The worker-job round against the gateway stand-in's queue, with a set clock and a small kit
// that finishes each job through the real "fetch" host operation: which jobs are claimed and in
// what order, the exact claim, the budget, where the walk stops, the lease after a broken kit
// call, two desktops on one queue, and the desktop-screening gate.
#include "app/background_services.h"
#include "api/works/work_jobs.h"

#include <gtest/gtest.h>

#include <future>
#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "gateway/request_context.h"
#include "api/shell/shell.h"
#include "api/shell/shell_cache.h"
#include "base/read_file.h"
#include "kit/kit_engine.h"
#include "api/works/kit_entry.h"
#include "mail/mail_records.h"
#include "base/database.h"
#include "mail/sync_supervisor.h"
#include "support/api_world.h"
#include "support/build_paths.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Rounds in these tests are given only the first mailbox; the second stands for mail that another
// desktop looks after.
constexpr const char* kOwnBox = "mailbox-own";
constexpr const char* kOtherBox = "mailbox-other";

class WorkJobs : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        auto text = read_whole_file(std::filesystem::path(test_support::source_dir()) / "tests" /
                                    "kit" / "fixtures" / "worker_jobs.js");
        ASSERT_TRUE(text);
        script = *text;
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        // The round does nothing while screening is off, so it is forced on here, and the tests
        // need no answer from the server's switch.
        screening_override(true);
        own_mail = seed_mail(kOwnBox);
        other_mail = seed_mail(kOtherBox);
    }

    void screening_override(std::optional<bool> on) {
        // The shared client is const and may be held elsewhere, so a changed copy takes its place
        // instead of the setting being changed in it.
        GatewayClient client = *state.access.gateway;
        client.desktop_screening = on;
        state.access.gateway = std::make_shared<const GatewayClient>(client);
    }

    std::string seed_mail(const std::string& mailbox) {
        const std::string id = new_uuid_v4();
        // The new id serves as the provider's message id too, which keeps the seeded mails of one
        // mailbox distinct.
        standin->control("POST", "rows/email_messages",
                         json{{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                              {"mailbox_id", mailbox}, {"provider_message_id", id}});
        return id;
    }

    // A time relative to the set clock, in milliseconds: at(-60) is 2026-03-01T09:59:00.123Z. It
    // follows `now`, so a row built after the clock was moved gets later times.
    std::string at(int offset_seconds) const { return format_rfc3339_millis(now + seconds(offset_seconds)); }

    // A due claim of the own mailbox's mail; `extra` replaces or adds columns.
    json job(int id, json extra = json::object()) const {
        // As it stands the row can be claimed at once: queued, due a minute ago, never tried and
        // with no lease.
        json row = {{"id", id},
                    {"job_type", "work_claim"},
                    {"organization_id", organization_id},
                    {"team_id", team_id},
                    {"email_message_id", own_mail},
                    {"payload", json::object()},
                    {"status", "queued"},
                    {"priority", 0},
                    {"attempts", 0},
                    {"max_attempts", 5},
                    {"available_at", at(-60)},
                    {"locked_by", nullptr},
                    {"locked_until", nullptr},
                    {"last_error", nullptr}};
        // The merge is shallow: a "payload" in `extra` replaces the whole payload and is not mixed
        // into it.
        row.update(extra);
        return row;
    }

    void seed_jobs(const std::vector<json>& rows) {
        standin->control("POST", "rows/worker_jobs", json(rows));
        standin->control("DELETE", "requests");
    }

    void run(std::vector<std::string> mailbox_ids = {kOwnBox}) {
        WorkJobsHooks hooks = round_hooks();
        // The task refers to locals of this function, which is sound only because get() waits for
        // it here.
        auto done = pool.submit_task([&] { run_work_jobs_round(state, mailbox_ids, hooks); }).get();
        ASSERT_TRUE(done) << done.error().message;
    }

    WorkJobsHooks round_hooks() {
        WorkJobsHooks hooks;
        // Read through `this` at each call, so `now += ...` between two rounds moves the runner's
        // clock without new hooks.
        hooks.now = [this] { return now; };
        hooks.run_job = [this](const AppState& s, const RequestContext& context, const json& job,
                               std::string_view worker) {
            // The last argument puts the test's small kit in place of the program's own.
            return kit_run_claimed_job(s, context, job, worker, script);
        };
        return hooks;
    }

    // The ids of the claims sent, in order.
    std::vector<int> claimed_ids() {
        // Each PATCH on the queue is one try to claim, and the row it aims at is in its "id.eq"
        // filter. Lost claims are therefore listed as well, which the budget tests rely on.
        std::vector<int> ids;
        for (const auto& sent : standin->requests("*/worker_jobs")) {
            if (sent["method"] != "PATCH") continue;
            for (const auto& pair : sent["query"])
                if (pair[0] == "id.eq") ids.push_back(std::stoi(pair[1].get<std::string>()));
        }
        return ids;
    }

    // The queue as it stands now, by job id, so that a test can look up one row without caring
    // about the stored order.
    std::map<int, json> rows() {
        std::map<int, json> by_id;
        for (const auto& row : standin->control("GET", "rows/worker_jobs"))
            by_id[row["id"].get<int>()] = row;
        return by_id;
    }

    std::string script, own_mail, other_mail;
    // The clock has microseconds on purpose: the claim must carry all six digits, and a whole
    // second would not show whether they were cut.
    SysTime now = *parse_rfc3339("2026-03-01T10:00:00.123456Z");
    // Two threads, because some tests need two rounds or two claims to be under way at the same
    // moment.
    WorkerPool pool{"work-jobs-test", 2};
};

TEST_F(WorkJobs, AnEmptyMailboxListDoesNothingEvenWithSceneSeedsDue) {
    // A seed job has no mail and so belongs to no mailbox. It would be open to any desktop, yet a
    // desktop without mailboxes must leave it alone and not even ask for the list.
    seed_jobs({job(1, {{"job_type", "work_rule"}, {"email_message_id", nullptr},
                       {"payload", {{"kind", "scene"}, {"step", "seed"}}}})});
    test_support::LogCapture log;
    run({});
    EXPECT_TRUE(standin->requests("*").empty());
    EXPECT_EQ(rows()[1]["status"], "queued");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(WorkJobs, ClaimsOnlyDueJobsOfItsKindsAndMailboxesInPriorityThenTimeThenIdOrder) {
    // The payload of job 14, which has no mail: the mailbox filter must let it through.
    const json scene = {{"kind", "scene"}, {"step", "seed"}};
    seed_jobs({
        job(1, {{"available_at", at(-300)}}),
        job(2, {{"priority", 5}, {"available_at", at(-10)}}),  // became due last, runs first
        job(3, {{"available_at", at(-300)}}),                   // ties with 1: the id decides
        job(4, {{"available_at", nullptr}}),                    // undated: before every dated one
        job(5, {{"available_at", at(60)}}),                     // not yet due
        job(6, {{"status", "running"}, {"attempts", 1}, {"locked_until", at(60)}}),  // leased
        job(7, {{"status", "running"}, {"attempts", 1}, {"available_at", at(-400)},
                {"locked_until", at(-1)}}),
        job(8, {{"status", "running"}, {"attempts", 2}, {"available_at", at(-200)},
                {"locked_until", at(-1)}, {"last_error", "earlier failure"}}),
        job(9, {{"job_type", "work_rule"}, {"payload", {{"kind", "label"}, {"step", "seed"}}}}),
        job(10, {{"job_type", "work_rule"}, {"payload", {{"step", "relabel"}}}}),
        job(11, {{"job_type", "work_rule"}, {"payload", {{"kind", "handling"}, {"step", "seed"}}}}),
        job(12, {{"email_message_id", other_mail}}),  // another desktop's mailbox
        job(13, {{"job_type", "work_rule"}, {"payload", {{"step", "screen"}}},
                 {"available_at", at(-250)}}),
        job(14, {{"job_type", "work_rule"}, {"email_message_id", nullptr}, {"payload", scene},
                 {"available_at", at(-100)}}),
        job(15, {{"status", "completed"}}),
        job(16, {{"job_type", "work_rule"}, {"payload", {{"step", "screen"}}},
                 {"email_message_id", other_mail}}),
    });
    test_support::LogCapture log;
    run();
    // Job 2 leads by its priority. The others have priority 0 and go by time: the undated 4, then
    // 7 at -400 s, 1 and 3 tied at -300 s, 13 at -250 s, 8 at -200 s and 14 at -100 s. Eight
    // claims are sent but seven jobs run, since the claim of 4 finds no row.
    EXPECT_EQ(claimed_ids(), (std::vector<int>{2, 4, 7, 1, 3, 13, 8, 14}));
    auto after = rows();
    for (int id : {1, 2, 3, 7, 8, 13, 14}) EXPECT_EQ(after[id]["status"], "completed") << id;
    // An undated job counts as due and sorts first, but its claim filters on `available_at` and
    // so never matches a row without one: the claim is lost, as on the gateway.
    for (int id : {4, 5, 9, 10, 11, 12, 16}) EXPECT_EQ(after[id]["status"], "queued") << id;
    // A job whose lease still runs belongs to its worker: neither its state nor its count of
    // attempts may change.
    EXPECT_EQ(after[6]["status"], "running");
    EXPECT_EQ(after[6]["attempts"], 1);
    // Taking over an expired lease counts as a further attempt. It notes the expiry only where no
    // error was recorded, so job 8 keeps the text of its earlier failure.
    EXPECT_EQ(after[7]["last_error"], "Worker lease expired");
    EXPECT_EQ(after[7]["attempts"], 2);
    EXPECT_EQ(after[8]["last_error"], "earlier failure");
    EXPECT_EQ(after[8]["attempts"], 3);
    EXPECT_TRUE(log.contains("[工作] 后台任务跑完 7 个"));

    // The candidate list and the mailbox lookup, as the gateway is asked.
    // The candidate list as the gateway is asked (the request layer adds its cache-breaking
    // filter after these).
    const json list = standin->requests("*/worker_jobs").front();
    EXPECT_EQ(list["method"], "GET");
    // Both kinds of job and both states are asked for in one list. Due times, leases and mailboxes
    // are not in these filters, so the runner has to sort those out from the columns it selects.
    const json pairs = json::array({json::array({"organization_id.eq", organization_id}),
                                    json::array({"team_id.eq", team_id}),
                                    json::array({"select", "id,job_type,email_message_id,payload,"
                                                           "status,priority,attempts,available_at,"
                                                           "locked_until,last_error"}),
                                    json::array({"job_type.in", "work_claim,work_rule"}),
                                    json::array({"status.in", "queued,running"}),
                                    json::array({"order", "available_at.asc"}),
                                    json::array({"limit", "100"})});
    ASSERT_GE(list["query"].size(), pairs.size());
    // Only the leading pairs are compared, because the request layer appends one of its own.
    for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(list["query"][i], pairs[i]) << i;
}

TEST_F(WorkJobs, TheClaimIsExactWithSixFractionDigits) {
    // One job for each way of claiming: a queued one that was tried twice, and a running one whose
    // lease ended five seconds ago.
    seed_jobs({job(1, {{"attempts", 2}}),
               job(2, {{"status", "running"}, {"attempts", 1}, {"locked_until", at(-5)}})});
    run();
    std::vector<json> claims;
    std::string worker;
    for (const auto& sent : standin->requests("*/worker_jobs"))
        if (sent["method"] == "PATCH") claims.push_back(sent);
    ASSERT_EQ(claims.size(), 2u);
    const std::string now_text = "2026-03-01T10:00:00.123456Z";
    // The lease lasts fifteen minutes from the claim, and its end keeps the same six digits as the
    // clock.
    const std::string lease_end = "2026-03-01T10:15:00.123456Z";
    auto pairs = [](std::vector<std::pair<std::string, std::string>> list) {
        json out = json::array();
        for (auto& [key, value] : list) out.push_back(json::array({key, value}));
        return out;
    };
    // The claim repeats the attempts and the status that were read from the list. If another
    // worker took the job in between, its attempts went from 2 to 3, the filter matches nothing,
    // and this claim is lost instead of running the job twice.
    EXPECT_EQ(claims[0]["query"], pairs({{"id.eq", "1"}, {"attempts.eq", "2"},
                                         {"status.eq", "queued"}, {"available_at.lte", now_text}}));
    // A running job is guarded by its lease instead of its due time, and the comparison is strict:
    // a lease that ends at this very instant is not yet over.
    EXPECT_EQ(claims[1]["query"], pairs({{"id.eq", "2"}, {"attempts.eq", "1"},
                                         {"status.eq", "running"}, {"locked_until.lt", now_text}}));
    // Asks for the changed rows in the reply. An empty list is how the runner learns that its
    // claim was lost.
    EXPECT_EQ(claims[0]["headers"]["prefer"], "return=representation");
    worker = claims[0]["body"]["locked_by"];
    // "desktop-" has 8 characters and the uuid after it 36. The character at index 14 of the uuid
    // is its version digit, so the next check makes sure that the id is a random one.
    EXPECT_TRUE(worker.starts_with("desktop-") && worker.size() == 8 + 36) << worker;
    EXPECT_EQ(worker[8 + 14], '4');
    // The attempt is counted by the claim, before the job runs, so a worker that dies halfway has
    // still used one up.
    EXPECT_EQ(claims[0]["body"], (json{{"status", "running"}, {"attempts", 3}, {"locked_by", worker},
                                       {"locked_until", lease_end}, {"started_at", now_text},
                                       {"updated_at", now_text}}));
    // The same worker id as in the first claim: one round uses one id for the jobs it takes.
    EXPECT_EQ(claims[1]["body"],
              (json{{"status", "running"}, {"attempts", 2}, {"locked_by", worker},
                    {"locked_until", lease_end}, {"started_at", now_text}, {"updated_at", now_text},
                    {"last_error", "Worker lease expired"}}));

    // The next round works under a worker id of its own.
    seed_jobs({job(3)});
    run();
    // The claim is the last request on this path, since finishing a job goes through an rpc path
    // of its own.
    const json third = standin->requests("*/worker_jobs").back();
    ASSERT_EQ(third["method"], "PATCH");
    EXPECT_NE(third["body"]["locked_by"], worker);
}

TEST_F(WorkJobs, TwentyLostClaimsSpendTheBudgetWithNoSummary) {
    std::vector<json> jobs;
    // Five more than the round may try, so the budget and not the end of the list has to stop it.
    for (int id = 1; id <= 25; ++id) jobs.push_back(job(id));
    seed_jobs(jobs);
    // Every claim comes back empty, as when other workers win them all.
    standin->fault({{"path", "*/worker_jobs"}, {"method", "PATCH"}, {"status", 200}, {"body", json::array()}});
    test_support::LogCapture log;
    run();
    // The budget counts claims tried, not jobs run. Otherwise a desktop that loses each race would
    // walk the whole list.
    EXPECT_EQ(claimed_ids().size(), 20u);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("[工作]"), std::string::npos) << line;
}

// Due jobs past the budget ask for the next round at once; a round that ran none, or that left
// nothing due, waits for the loop's timer.
TEST_F(WorkJobs, ABacklogPastTheBudgetWakesTheNextRound) {
    // A wait of zero seconds only looks whether a wake is pending. The bare call before each round
    // uses up one that is left from earlier, so the check after the round sees that round's own.
    const auto woken = [this] { return state.process_wake->wait_for(std::chrono::seconds(0)); };
    struct Case {
        const char* name;
        int jobs;
        bool lost;  // every claim comes back empty
        bool wakes;
    };
    // With 25 due jobs, 20 run and 5 stay, so the next round is wanted at once. With 20 nothing is
    // left. With 25 lost claims there is work left, but waking for it would have this desktop race
    // again and again for jobs that others are winning.
    for (const Case& c : {Case{"25 due jobs", 25, false, true}, Case{"20 due jobs", 20, false, false},
                          Case{"25 lost claims", 25, true, false}}) {
        SCOPED_TRACE(c.name);
        // Each case reuses the ids from 1 up, so the rows of the case before have to go first.
        standin->control("DELETE", "rows/worker_jobs");
        standin->control("DELETE", "faults");
        std::vector<json> jobs;
        for (int id = 1; id <= c.jobs; ++id) jobs.push_back(job(id, {{"payload", {{"act", "complete"}}}}));
        seed_jobs(jobs);
        if (c.lost)
            standin->fault({{"path", "*/worker_jobs"}, {"method", "PATCH"}, {"status", 200}, {"body", json::array()}});
        (void)woken();
        run();
        // The same in each case: 25 jobs are cut off at the budget, and 20 just fill it.
        EXPECT_EQ(claimed_ids().size(), 20u);
        EXPECT_EQ(woken(), c.wakes);
    }
}

TEST_F(WorkJobs, WhereTheWalkGoesOnAndWhereItStops) {
    struct Case {
        const char* name;
        std::vector<const char*> acts;   // by falling priority
        std::vector<int> claimed;        // ids 1.. in the same order
        std::vector<const char*> lines;  // log lines expected
    };
    // The walk goes on after any outcome that the kit reports except a pause, and it stops when
    // the kit call itself breaks. A paused job is counted in the closing line and a broken one is
    // not: "later" and "pause" give 2, "complete" and "throw" give 1.
    const Case cases[] = {
        {"a failed outcome goes on", {"fail", "complete"}, {1, 2},
         {"[工作] 任务 1 失败：bad input", "[工作] 后台任务跑完 2 个"}},
        {"requeued without a pause goes on", {"later", "complete"}, {1, 2},
         {"[工作] 后台任务跑完 2 个"}},
        {"a pause stops after its line and counts", {"later", "pause", "complete"}, {1, 2},
         {"[工作] 模型繁忙，后台任务暂停到下一轮", "[工作] 后台任务跑完 2 个"}},
        {"a broken kit call stops", {"throw", "complete"}, {1},
         {"[工作] 任务 1 没跑成：Error: engine broke on 1"}},
        {"a broken call after a run sums up", {"complete", "throw", "complete"}, {1, 2},
         {"[工作] 任务 2 没跑成：Error: engine broke on 2", "[工作] 后台任务跑完 1 个"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin->control("DELETE", "rows/worker_jobs");
        std::vector<json> jobs;
        // Falling priorities, 10, 9, 8, make the walk follow the order of the acts, since the jobs
        // are all due at the same time.
        for (std::size_t i = 0; i < c.acts.size(); ++i)
            jobs.push_back(job(int(i) + 1, {{"priority", 10 - int(i)}, {"payload", {{"act", c.acts[i]}}}}));
        seed_jobs(jobs);
        test_support::LogCapture log;
        run();
        EXPECT_EQ(claimed_ids(), c.claimed);
        std::vector<std::string> lines;
        // The lines that record single runs are dropped, which leaves what the round itself has to
        // say.
        for (const auto& line : log.lines())
            if (line.starts_with("[工作] ") && line.find("[工作] ran ") == std::string::npos)
                lines.push_back(line);
        // The sizes must agree before the lines are compared by index, so this check has to end
        // the test.
        ASSERT_EQ(lines.size(), c.lines.size());
        // Only the start is compared, because an error line may go on after the quoted message.
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
    }
}

TEST_F(WorkJobs, ABrokenKitCallLeavesTheJobLeasedAndFailsItOnTheLastAttempt) {
    // Job 1 comes first by priority and breaks the kit call, which ends the walk before job 2.
    // With max_attempts 2 this first failure is not yet the last one.
    seed_jobs({job(1, {{"priority", 1}, {"max_attempts", 2}, {"payload", {{"act", "throw"}}}}),
               job(2)});
    run();
    EXPECT_EQ(claimed_ids(), (std::vector<int>{1}));
    // Nothing hands the job back after a broken call. It stays leased, and the end of the lease is
    // what makes it available again.
    EXPECT_EQ(rows()[1]["status"], "running");

    // Within the lease only the other job is taken; once it has passed the job comes back.
    now += seconds(899);
    standin->control("DELETE", "requests");
    run();
    EXPECT_EQ(claimed_ids(), (std::vector<int>{2}));
    // Job 1 has an attempt left, so its first broken call must not have been reported as a
    // failure; job 2 gives no cause for one either.
    EXPECT_TRUE(standin->requests("*/rpc/fail_worker_job").empty());

    // Now 901 seconds after the first claim, one second past the lease. The new claim brings the
    // attempts to 2 of 2, so this time the broken call has to end the job.
    now += seconds(2);
    standin->control("DELETE", "requests");
    test_support::LogCapture log;
    run();
    EXPECT_EQ(claimed_ids(), (std::vector<int>{1}));
    const json failed = rows()[1];
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["attempts"], 2);
    // The row holds the kit's own error, although the claim took the job over from an expired
    // lease.
    EXPECT_TRUE(failed["last_error"].get<std::string>().starts_with("Error: engine broke on 1"))
        << failed["last_error"];
    const json sent = standin->requests("*/rpc/fail_worker_job");
    // Sent once, and under the id of the worker that holds the lease.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"]["p_job_id"], 1);
    EXPECT_TRUE(sent[0]["body"]["p_worker_id"].get<std::string>().starts_with("desktop-"));
    EXPECT_TRUE(log.contains("[工作] 任务 1 没跑成："));
}

// Ending the engine is for good, so this runs in a child of its own (the test binary run again).
TEST_F(WorkJobs, AJobThatTheExitStoppedIsNotFailedOnItsLastAttempt) {
    // The threadsafe style starts the test binary anew for the child, instead of forking a process
    // that already has the pool's threads in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs only in the child, where gtest checks would not reach the parent, so each
    // condition has an exit code of its own: 3 the engine did not end, 4 the job was not claimed,
    // 5 the log line is not there, 6 the job was reported as failed, 7 its row is no longer
    // running. With max_attempts 1 the only claim is also the last, so without the rule for an
    // exit the job would be failed for good.
    EXPECT_EXIT(
        {
            seed_jobs({job(1, {{"max_attempts", 1}})});
            if (!shutdown_kit_engine()) std::_Exit(3);
            test_support::LogCapture log;
            run();
            if (claimed_ids() != std::vector<int>{1}) std::_Exit(4);
            if (!log.contains("[工作] 任务 1 没跑成：程序正在退出，后台任务没有跑完")) std::_Exit(5);
            if (!standin->requests("*/rpc/fail_worker_job").empty()) std::_Exit(6);
            if (rows()[1]["status"] != "running") std::_Exit(7);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WorkJobs, TwoDesktopsOnOneQueueRunEveryJobOnce) {
    std::vector<json> jobs;
    // More than one round's budget of 20, so a single pair of rounds may not be enough.
    for (int id = 1; id <= 30; ++id) jobs.push_back(job(id));
    seed_jobs(jobs);
    test_support::LogCapture log;
    WorkJobsHooks hooks = round_hooks();
    const std::vector<std::string> ids = {kOwnBox};
    // In the worst case both rounds try the same 20 jobs and share them between them. The first
    // pair then runs 20 and the second the last 10, so four pairs leave room to spare.
    for (int round = 0; round < 4; ++round) {
        auto a = pool.submit_task([&] { run_work_jobs_round(state, ids, hooks); });
        // The second desktop differs from the first only by the worker id that its round makes.
        // The state, the mailboxes and the clock are the same, which makes the two compete for the
        // same rows at the same time.
        auto b = pool.submit_task([&] { run_work_jobs_round(state, ids, hooks); });
        ASSERT_TRUE(a.get());
        ASSERT_TRUE(b.get());
    }
    std::map<std::string, int> runs;
    // The text before " complete" names the job, so a job that ran twice would raise its own count
    // to 2.
    for (const auto& line : log.lines())
        if (line.starts_with("[工作] ran ")) ++runs[line.substr(0, line.find(" complete"))];
    // Thirty different lines and each seen once: none was left out and none ran twice.
    EXPECT_EQ(runs.size(), 30u);
    for (const auto& [line, count] : runs) EXPECT_EQ(count, 1) << line;
    for (const auto& [id, row] : rows()) EXPECT_EQ(row["status"], "completed") << id;
}

TEST_F(WorkJobs, AReArmedFailedClaimRunsInTheNextRound) {
    // The key ties the job to its mail. Enqueueing under the same key below must find this row
    // again.
    const std::string key = "work-claim:" + own_mail;
    seed_jobs({job(7, {{"status", "failed"}, {"attempts", 5}, {"dedupe_key", key},
                       {"last_error", "gave up"}})});
    run();
    // A failed job is in neither of the listed states, so a round does not pick it up by itself.
    EXPECT_TRUE(claimed_ids().empty());

    auto context = gateway_request_context(state);
    ASSERT_TRUE(context) << context.error().message;
    // Due a second ago under the old key, as when a user reopens the mail. The queue revives the
    // row it has and answers with its id, 7, not with a new one.
    auto id = rpc_or_reply(*context, "enqueue_worker_job",
                           json{{"p_job_type", "work_claim"}, {"p_dedupe_key", key},
                                {"p_organization_id", organization_id}, {"p_team_id", team_id},
                                {"p_mailbox_id", kOwnBox}, {"p_email_message_id", own_mail},
                                {"p_related_id", nullptr}, {"p_priority", 5},
                                {"p_available_at", at(-1)}, {"p_max_attempts", 5},
                                {"p_payload", {{"reason", "manual_reopen"}}}});
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, 7);
    run();
    // The attempts stood at the maximum of 5 before; the job can run again only because it was
    // armed anew.
    EXPECT_EQ(claimed_ids(), (std::vector<int>{7}));
    EXPECT_EQ(rows()[7]["status"], "completed");
}

TEST_F(WorkJobs, TheProcessingRoundRunsDueJobsThroughTheProgramsKit) {
    // Connection settings in the shape that an account row carries.
    const json settings = {{"host", "imap.corvane.test"}, {"port", 993},     {"secure", true},
                           {"smtpHost", "smtp.corvane.test"}, {"smtpPort", 465}, {"smtpSecurity", "tls"}};
    // No list of mailboxes is passed to the processing round. The job counts as this desktop's own
    // through the account set here, which has the id of the mail's mailbox.
    state.mail_accounts->set_mail_accounts(
        "key", {MailAccountRow{kOwnBox, "box@corvane.test", "connected", "pw", settings}});
    seed_jobs({job(1)});
    test_support::LogCapture log;
    // The steps come from the program itself: neither the test's kit nor its set clock is put in,
    // so this covers the wiring that the other tests replace.
    auto done = pool.submit_task([&] { run_processing_round(mail_context(state), mail_processing_steps(state)); }).get();
    ASSERT_TRUE(done) << done.error().message;

    EXPECT_EQ(claimed_ids(), (std::vector<int>{1}));
    // The kit ran the job and ended it in the queue: the mail was never screened, so the claim
    // skipped it and the job is done.
    const json row = rows()[1];
    EXPECT_EQ(row["status"], "completed");
    EXPECT_EQ(row["attempts"], 1);
    // Ending a job gives up its lease as well.
    EXPECT_TRUE(row["locked_by"].is_null());
    EXPECT_EQ(standin->requests("*/rpc/complete_worker_job").size(), 1u);
    EXPECT_TRUE(standin->requests("*/rpc/fail_worker_job").empty());
    // A job that completes is no proof of a work: this mail was skipped and nothing was made of
    // it.
    EXPECT_TRUE(standin->control("GET", "rows/works").empty());
    EXPECT_TRUE(log.contains("[工作] 后台任务跑完 1 个"));
}

TEST_F(WorkJobs, TheScreeningSettingGatesTheRound) {
    seed_jobs({job(1)});

    // The override decides without asking the server.
    for (bool on : {false, true}) {
        // Both values are tried, since an override of false has to decide as firmly as one of
        // true.
        screening_override(on);
        standin->control("DELETE", "requests");
        EXPECT_EQ(desktop_screening_on(state), on);
        EXPECT_TRUE(standin->requests("*desktop-shell*").empty());
    }
    screening_override(false);
    standin->control("DELETE", "requests");
    // The gate is checked inside the round itself, so a caller that forgets to ask first still
    // sends nothing.
    run();
    EXPECT_TRUE(standin->requests("*").empty());

    // Unset, the server's switch is followed both ways.
    screening_override(std::nullopt);
    // Off comes first on purpose: that round leaves job 1 in the queue, and the round with the
    // switch on then has it to claim.
    for (bool on : {false, true}) {
        json account = shell_account("member");
        account["desktopScreening"] = on;
        script_shell(account);
        // The shell's answer is cached. Without this the second pass would still see the first
        // one's switch, and no request would be sent for the check below.
        clear_shell_cache(state);
        standin->control("DELETE", "requests");
        EXPECT_EQ(desktop_screening_on(state), on);
        EXPECT_FALSE(standin->requests("*desktop-shell*").empty());
        run();
        EXPECT_EQ(claimed_ids().size(), on ? 1u : 0u) << on;
    }

    // No gateway client: off.
    state.access.gateway.reset();
    EXPECT_FALSE(desktop_screening_on(state));
}

// The claim of a mail end to end: the runner, the engine, the program's kit and the stand-in,
// with the desktop's own registration for a reply.
class WorkClaims : public WorkJobs {
protected:
    // Makes the team the member's personal space and leaves the first mail as screening would:
    // with a Message-ID that a reply can name, and with a title and due date for its work. Tests
    // of a team space set the kind back themselves.
    void SetUp() override {
        WorkJobs::SetUp();
        standin->control("PATCH", "rows/teams?id.eq=" + team_id,
                         json{{"space_kind", "personal"}, {"created_by", profile_id}});
        screen(own_mail, {{"rfc_message_id", "<first@corvane.test>"},
                          {"subject", "Contract"},
                          {"received_at", "2026-03-01T09:00:00.000Z"},
                          {"ai_work", {{"title", "Sign the contract"}, {"dueDate", "2030-06-10"}}}});
    }

    // What AI screening leaves on a gateway mail.
    void screen(const std::string& id, json extra = json::object()) {
        // An open mail that asks for action, screened at 09:30, before the set clock's 10:00.
        // `extra` can replace any of it.
        json fields = {{"ai_processed_at", "2026-03-01T09:30:00.000Z"},
                       {"handling_state", "open"},
                       {"state_actor_type", "ai"},
                       {"action_type", "action_required"}};
        fields.update(extra);
        standin->control("PATCH", "rows/email_messages?id.eq=" + id, fields);
    }

    void run_with_programs_kit() {
        WorkJobsHooks hooks = round_hooks();
        // Called without a script, so the program's own kit runs. The clock of the hooks stays the
        // set one.
        hooks.run_job = [](const AppState& s, const RequestContext& context, const json& row,
                           std::string_view worker) {
            return kit_run_claimed_job(s, context, row, worker);
        };
        auto done = pool.submit_task([&] { run_work_jobs_round(state, {kOwnBox}, hooks); }).get();
        ASSERT_TRUE(done) << done.error().message;
    }

    // A reply that came in through this computer's sync: it names the first mail only in its
    // References header, and the desktop registers it with the gateway itself.
    std::string register_local_reply() {
        auto db = open_database(*state.db_path);
        EXPECT_TRUE(db);
        // The mailbox row goes in before the mail that names it.
        EXPECT_TRUE(db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                             "VALUES ('" + std::string(kOwnBox) + "', 'box@corvane.test', 't', 't')"));
        auto stmt = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, "
            "sender_address, received_at, created_at, rfc_message_id, references_header) VALUES "
            "('local-reply', ?1, 'INBOX', 7, 1, 'Re: Contract', 'client@corvane.test', "
            "'2026-03-01T10:00:00.000Z', 't', '<reply@corvane.test>', '<first@corvane.test>')");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind_all(std::string(kOwnBox)));
        EXPECT_TRUE(stmt->run());
        // The mail was stored without the mark of a registered one, so exactly this one is found
        // pending and sent to the gateway.
        auto registered = register_pending_emails(mail_context(state), kOwnBox, "pending");
        EXPECT_TRUE(registered && *registered == 1u);
        // The gateway gives the mail an id of its own, so it is looked up by its Message-ID. The
        // seeded mails may have no such column, hence the default.
        for (const auto& row : standin->control("GET", "rows/email_messages"))
            if (row.value("rfc_message_id", json()) == "<reply@corvane.test>") return row["id"];
        ADD_FAILURE() << "the reply was not registered";
        return "";
    }

    std::vector<json> table(const std::string& name) {
        std::vector<json> out;
        for (const auto& row : standin->control("GET", "rows/" + name)) out.push_back(row);
        return out;
    }

    // A user scene stored and switched on where it belongs: for its team, or for the
    // organization when it has none (the personal space).
    void store_enabled_scene(const json& scene) {
        standin->control("POST", "rows/user_scenes", json::array({scene}));
        // The team_id alone decides which of the two switch tables is used and which key column
        // the row gets.
        const bool for_team = !scene["team_id"].is_null();
        json enable = {{"scene_id", scene["id"]},
                       {"enabled", true},
                       {"enabled_at", "2030-01-01T00:00:00.000Z"}};
        enable[for_team ? "team_id" : "organization_id"] = for_team ? team_id : organization_id;
        standin->control("POST",
                         for_team ? "rows/team_user_scene_enables"
                                  : "rows/organization_user_scene_enables",
                         json::array({enable}));
    }
};

TEST_F(WorkClaims, AScreenedMailBecomesAWorkAndItsRegisteredReplyJoinsItAlongTheThread) {
    seed_jobs({job(1)});
    run_with_programs_kit();

    EXPECT_EQ(rows()[1]["status"], "completed");
    auto works = table("works");
    ASSERT_EQ(works.size(), 1u);
    const json work = works[0];
    EXPECT_TRUE(work["app_id"].is_null());
    EXPECT_EQ(work["title"], "Sign the contract");
    // The end of 10 June in Shanghai, 23:59:59 at UTC+8, is 15:59:59 UTC on the same day.
    EXPECT_EQ(work["due_at"], "2030-06-10T15:59:59.000Z");
    std::vector<std::string> kinds;
    for (const auto& event : table("work_events")) kinds.push_back(event["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"created", "email_added"}));
    // Nine in the morning in the space's zone (Shanghai), the day before and on the day.
    std::vector<std::string> reminders;
    for (const auto& r : table("work_reminders")) reminders.push_back(r["remind_at"]);
    // Sorted because the order of the stored rows is no part of what is tested.
    std::sort(reminders.begin(), reminders.end());
    EXPECT_EQ(reminders, (std::vector<std::string>{"2030-06-09T01:00:00.000Z",
                                                   "2030-06-10T01:00:00.000Z"}));

    const std::string reply = register_local_reply();
    ASSERT_FALSE(reply.empty());
    // The reply has to be screened too, or its claim would skip it. It is given no title or due
    // date of its own.
    screen(reply);
    seed_jobs({job(2, {{"email_message_id", reply}})});
    run_with_programs_kit();

    const json outcome = rows()[2];
    EXPECT_EQ(outcome["status"], "completed") << outcome.dump();
    auto links = table("work_emails");
    // Two links to one work: the reply joined and did not open a second work.
    ASSERT_EQ(links.size(), 2u);
    for (const auto& link : links) EXPECT_EQ(link["work_id"], work["id"]);
    const json added = table("work_events").back();
    EXPECT_EQ(added["kind"], "email_added");
    // The reply carries no conversation id, so the References header is what led the claim to the
    // first mail's work.
    EXPECT_EQ(added["detail"]["via"], "thread");
    EXPECT_EQ(table("works")[0]["email_count"], 2);
}

TEST_F(WorkClaims, AMailNotYetScreenedIsSkippedAndItsJobCompleted) {
    // Takes back what SetUp did: without this time the mail counts as not screened.
    standin->control("PATCH", "rows/email_messages?id.eq=" + own_mail, json{{"ai_processed_at", nullptr}});
    seed_jobs({job(1)});
    run_with_programs_kit();
    // The job ends instead of waiting for the screening, so it does not use up attempts on a mail
    // that has nothing to claim yet.
    EXPECT_EQ(rows()[1]["status"], "completed");
    EXPECT_TRUE(table("works").empty());
    EXPECT_TRUE(table("work_emails").empty());
}

TEST_F(WorkClaims, TwoMailsOfOneConversationClaimedAtOnceEndInOneWork) {
    const std::string second = seed_mail(kOwnBox);
    // The shared conversation id is the only tie between the two mails; the subjects, titles and
    // due dates differ.
    screen(own_mail, {{"conversation_id", "conv-1"}});
    screen(second, {{"conversation_id", "conv-1"},
                    {"subject", "Contract, again"},
                    {"received_at", "2026-03-01T09:00:00.000Z"},
                    {"ai_work", {{"title", "Sign it"}, {"dueDate", "2030-06-11"}}}});
    // Both claims make their work before either links its mail, so neither sees the other's.
    const json held = standin->control(
        "POST", "faults",
        json{{"path", "*/work_emails"}, {"method", "POST"}, {"hold", true}, {"times", 2}});
    // The fault's id is needed later to let the held requests go.
    const std::string fault_id = std::to_string(held["ids"][0].get<int>());
    ASSERT_FALSE(fault_id.empty());
    auto context = gateway_request_context(state);
    ASSERT_TRUE(context);
    // Calls the kit's claim directly and not through the queue, since a round works through its
    // jobs one after another and the two claims would never overlap. The mail's id is copied into
    // the task, which runs on after this call has returned.
    auto claim = [&](const std::string& mail) {
        return pool.submit_task([&, mail] {
            return kit_call_js(KitHostContext{state, *context}, "claimEmail", {json(mail), json::object()});
        });
    };
    auto first_claim = claim(own_mail);
    auto second_claim = claim(second);
    bool both_held = false;
    // Waits for up to 3000 x 20 ms, a minute, until both links are being held. By then each claim
    // has made its work without seeing the other's.
    for (int i = 0; i < 3000 && !both_held; ++i) {
        std::size_t posts = 0;
        for (const auto& r : standin->requests("*/work_emails")) posts += r["method"] == "POST";
        both_held = posts >= 2;
        if (!both_held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Released before the check, so that the two tasks can end even when the wait ran out;
    // otherwise they would hang on the held requests.
    standin->control("POST", "faults/" + fault_id + "/release");
    ASSERT_TRUE(both_held);
    auto first_done = first_claim.get();
    auto second_done = second_claim.get();
    // Two layers of result: first whether the pool ran the task, then, below, whether the kit call
    // itself succeeded.
    ASSERT_TRUE(first_done && second_done);
    const KitResult& a = *first_done;
    const KitResult& b = *second_done;
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();

    // Either claim may come out ahead, so the two actions are compared without regard to order.
    std::multiset<std::string> actions = {(*a)["action"], (*b)["action"]};
    EXPECT_EQ(actions, (std::multiset<std::string>{"created", "merged"})) << a->dump() << b->dump();
    const json merged = (*a)["action"] == "merged" ? *a : *b;
    EXPECT_EQ(merged["via"], "conversation");

    auto works = table("works");
    ASSERT_EQ(works.size(), 2u);
    // The merged claim names the work that its mail ended in, and that tells the kept work from
    // the emptied one whichever won.
    const json kept = works[0]["id"] == merged["workId"] ? works[0] : works[1];
    const json emptied = works[0]["id"] == merged["workId"] ? works[1] : works[0];
    EXPECT_EQ(kept["status"], "todo");
    EXPECT_EQ(kept["email_count"], 2);
    // The emptied work is not deleted: it is dismissed with a note of the reason, and both mails
    // are linked to the kept one.
    EXPECT_EQ(emptied["status"], "dismissed");
    EXPECT_EQ(emptied["close_note"], "并进同一段往来");
    EXPECT_EQ(emptied["email_count"], 0);
    for (const auto& link : table("work_emails")) EXPECT_EQ(link["work_id"], kept["id"]);
    for (const auto& reminder : table("work_reminders")) {
        if (reminder["work_id"] == emptied["id"]) {
            // A reminder still pending here would go off for a work that the user never sees.
            EXPECT_NE(reminder["status"], "pending");
        }
    }
    // The loop above passes on an empty table too, so this makes sure that there were reminders at
    // all.
    EXPECT_FALSE(table("work_reminders").empty());
}

TEST_F(WorkClaims, ABankStatementStillBecomesABillOnTheLastAttemptWhenItCannotBeRead) {
    standin->control("POST", "rows/organization_app_purchases",
                     json::array({{{"organization_id", organization_id}, {"app_id", "bills"}, {"enabled", true}},
                                  {{"organization_id", organization_id}, {"app_id", "trips"}, {"enabled", true}}}));
    // The sender and the subject are what the bills app can go by here.
    screen(own_mail, {{"sender_address", "cc@cmbchina.com"}, {"subject", "招商银行信用卡电子账单"}});
    // The mail's content is not on this computer, so the bill cannot be read; on the job's last
    // attempt the subject alone makes the work.
    seed_jobs({job(1, {{"attempts", 4}})});
    run_with_programs_kit();

    EXPECT_EQ(rows()[1]["status"], "completed") << rows()[1].dump();
    auto works = table("works");
    ASSERT_EQ(works.size(), 1u);
    EXPECT_EQ(works[0]["app_id"], "bills");
    // The bank's name and the word for a card bill, without card digits or month, since neither
    // could be read.
    EXPECT_EQ(works[0]["title"], "招行 信用卡账单");
    EXPECT_EQ(works[0]["fields"]["mailType"], "statement");
    EXPECT_EQ(works[0]["fields"]["bank"], "cmb");
}

// A user scene of the space: invoices from acme.test, titled from its template; `more` replaces
// or adds members of its definition.
json invoice_scene(const std::string& organization_id, const json& team, const json& domains,
                   const json& more = json::object()) {
    // The id is fixed so that a test can name the scene's works as "us:" plus this id.
    json scene = {{"id", "00000000-0000-4000-8000-000000000601"},
            {"organization_id", organization_id},
            {"team_id", team},
            {"name", "发票"},
            {"description", "读发票"},
            {"icon", "ReceiptText"},
            {"status", "active"},
            {"definition_json",
             {{"domains", domains},
              {"fields", {{{"name", "number"}, {"type", "text"}, {"hint", "发票号"}}}},
              {"matterKey", {"number"}},
              {"titleTemplate", "{name} {number}"},
              {"nextStepTemplate", "核对发票"},
              {"reminders", {{"daysBefore", {2}}, {"textTemplate", "{name} 要处理"}}}}}};
    // A shallow merge: "fields" or "reminders" in `more` replace the whole member, and a new one
    // such as "dueDateField" is added.
    scene["definition_json"].update(more);
    return scene;
}

TEST_F(WorkClaims, ATeamsUserSceneTakesMailOfItsDomainIntoItsOwnWork) {
    // SetUp made this the personal space, so it is turned back into a team's before the scene is
    // stored for the team.
    standin->control("PATCH", "rows/teams?id.eq=" + team_id, json{{"space_kind", "team"}});
    store_enabled_scene(invoice_scene(organization_id, team_id, {"acme.test"}));
    // The sender is at a subdomain of the scene's acme.test, which must count as a match.
    screen(own_mail, {{"sender_address", "billing@eu.acme.test"}, {"subject", "Invoice 7"}});
    // The mail's content is not on this computer; on the job's last attempt the scene's
    // fallback makes the work with empty fields.
    seed_jobs({job(1, {{"attempts", 4}})});
    run_with_programs_kit();

    EXPECT_EQ(rows()[1]["status"], "completed") << rows()[1].dump();
    auto works = table("works");
    ASSERT_EQ(works.size(), 1u);
    EXPECT_EQ(works[0]["app_id"], "us:00000000-0000-4000-8000-000000000601");
    // The template is "{name} {number}". With no number read, only the name is left, without a
    // trailing blank.
    EXPECT_EQ(works[0]["title"], "发票");
    EXPECT_EQ(works[0]["next_step"], "核对发票");
    EXPECT_EQ(works[0]["team_id"], team_id);
}

TEST_F(WorkClaims, ABrokenStoredSceneNeverTakesAMail) {
    // A public mailbox domain among its domains: the definition is repaired and takes nothing.
    store_enabled_scene(invoice_scene(organization_id, nullptr, {"acme.test", "qq.com"}));
    // The sender matches the scene's valid domain, so only the definition's fault can be why the
    // scene does not take the mail.
    screen(own_mail, {{"sender_address", "billing@acme.test"}});
    seed_jobs({job(1)});
    run_with_programs_kit();

    EXPECT_EQ(rows()[1]["status"], "completed") << rows()[1].dump();
    auto works = table("works");
    ASSERT_EQ(works.size(), 1u);
    // The mail is not lost: it becomes an ordinary work, titled by the screening.
    EXPECT_TRUE(works[0]["app_id"].is_null());
    EXPECT_EQ(works[0]["title"], "Sign the contract");

    // The scene's works from before it broke keep their stored titles in the personal space.
    const json old = {{"id", new_uuid_v4()},
                      {"organization_id", organization_id},
                      {"team_id", team_id},
                      {"app_id", "us:00000000-0000-4000-8000-000000000601"},
                      {"title", "Old title"},
                      {"status", "todo"},
                      {"fields", {{"number", "INV-1"}}}};
    auto presented =
        pool.submit_task([&]() -> KitResult {
                auto context = gateway_request_context(state);
                if (!context) return tl::unexpected(context.error().message);
                // Set by hand on the context, because the presentation depends on the kind of
                // space and this call does not go through a request that would work it out.
                context->is_personal = true;
                return kit_present_user_scene_works(state, *context, json::array({old}), "zh", 0);
            })
            .get();
    ASSERT_TRUE(presented);
    // The outer result is the pool's and this inner one the kit's, so both are checked before the
    // value is read.
    ASSERT_TRUE(*presented) << presented->error();
    // One entry for the one work given: the stored title stays, and whatever the definition would
    // have supplied is null or empty.
    EXPECT_EQ(**presented, json::array({{{"title", "Old title"},
                                         {"nextStep", nullptr},
                                         {"doneLabel", nullptr},
                                         {"facts", json::array()},
                                         {"highlight", json::array()}}}));
}

// Claims of the life apps and of user scenes, each mail read by its scene's extraction workflow
// on the stand-in: the made-up mails of tests/fixtures/works, with their bodies in this
// computer's copy, as the workflow is given them.
class SceneClaims : public WorkClaims {
protected:
    void SetUp() override {
        WorkClaims::SetUp();
        auto text = read_whole_file(std::filesystem::path(test_support::source_dir()) / "tests" /
                                    "fixtures" / "works" / "mails.json");
        ASSERT_TRUE(text);
        // Keyed by the mail's name; deliver() and the checks on the workflows' inputs look the
        // mails up there.
        mails = json::parse(*text);
    }

    void enable_apps(const std::vector<std::string>& apps) {
        // Switched on for the organization, not for a team; whether an app then claims mail still
        // depends on the kind of space.
        json rows = json::array();
        for (const auto& app : apps)
            rows.push_back(
                {{"organization_id", organization_id}, {"app_id", app}, {"enabled", true}});
        standin->control("POST", "rows/organization_app_purchases", rows);
    }

    // Puts the fixture mail `name` on the gateway row `id` and its body in the local copy.
    void deliver(const std::string& id, const std::string& name) {
        const json& mail = mails.at(name);
        json header = mail;
        // The gateway row gets the headers but never the body. The body goes only into the local
        // copy, so a workflow that receives it must have got it from there.
        header.erase("body_text");
        // Made from the row's id, so one fixture mail can be delivered several times in a test and
        // still count as different mails.
        header["rfc_message_id"] = "<" + id + "@corvane.test>";
        screen(id, header);
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        // Ignored when the row exists, since a test may deliver several mails to the same mailbox.
        ASSERT_TRUE(
            db->exec("INSERT OR IGNORE INTO mailbox_connections (id, email, created_at, "
                     "updated_at) VALUES ('" +
                     std::string(kOwnBox) + "', 'box@corvane.test', 't', 't')"));
        // Stored as already registered, under the same id as the gateway row, which is how the
        // claim can find the body for its mail.
        auto stmt = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, "
            "sender_address, received_at, created_at, body_text, registered) "
            "VALUES (?1, ?2, 'INBOX', 7, ?3, ?4, ?5, ?6, 't', ?7, 1)");
        ASSERT_TRUE(stmt);
        // The counter gives each mail a uid of its own within the one folder and uid validity.
        ASSERT_TRUE(stmt->bind_all(
            id, std::string(kOwnBox), ++local_uid, mail["subject"].get<std::string>(),
            mail["sender_address"].get<std::string>(), mail["received_at"].get<std::string>(),
            mail["body_text"].get<std::string>()));
        ASSERT_TRUE(stmt->run());
    }

    void reply_once(const char* workflow, const json& reply) {
        // Each call scripts one reply for a workflow. The booking test scripts two ahead and
        // relies on their being given out in that order.
        standin->script({{"name", workflow}, {"reply", reply}});
    }
    // What a workflow that succeeded sends back; `data` may be anything, also something that the
    // kit cannot use.
    static json answer(const json& data) { return {{"body", {{"success", true}, {"data", data}}}}; }
    // A workflow's refusal, with the HTTP status and the code that goes with it.
    static json refusal(int status, const char* code) {
        return {{"status", status},
                {"body", {{"success", false}, {"code", code}, {"message", "not now"}}}};
    }

    // What the workflow was given, oldest first.
    std::vector<json> inputs(const char* workflow) {
        std::vector<json> out;
        // run_job clears the recorded requests as it seeds, so after it this holds the inputs of
        // that one run only.
        for (const auto& sent : standin->requests(std::string("*/") + workflow))
            out.push_back(sent["body"]["input"]);
        return out;
    }

    // The work a mail is linked to, or null.
    json work_of(const std::string& mail) {
        // Goes through the link table, so it finds the work that a mail ended in whether the mail
        // opened it or joined it.
        for (const auto& link : table("work_emails"))
            if (link["email_id"] == mail)
                for (const auto& work : table("works"))
                    if (work["id"] == link["work_id"]) return work;
        return nullptr;
    }

    // (days before, time, status) of the work's due-date reminders, sorted.
    std::vector<std::tuple<int, std::string, std::string>> reminders_of(const json& work) {
        std::vector<std::tuple<int, std::string, std::string>> out;
        for (const auto& r : table("work_reminders"))
            if (r["work_id"] == work["id"] && r.value("nudge_no", json()).is_null())
                out.emplace_back(r["days_before"].get<int>(), r["remind_at"], r["status"]);
        std::sort(out.begin(), out.end());
        return out;
    }

    void run_job(int id, const std::string& mail, json extra = json::object()) {
        // The mail always comes from the argument. Other columns may be set through `extra`:
        // {"attempts", 4} makes the coming claim the fifth of 5, the last.
        extra["email_message_id"] = mail;
        seed_jobs({job(id, extra)});
        run_with_programs_kit();
    }

    json mails;
    // Counts up over the whole test and is never reset between deliveries.
    int local_uid = 0;
};

// What the bill workflow reads from the statement. The card's digits and the period, with the
// bank, give the matter key "cmb:1234:2026-03".
const json kStatement = {{"mailType", "statement"},
                         {"last4", "1234"},
                         {"period", "2026-03"},
                         {"amountDue", {{{"amount", "2,000"}, {"currency", "¥"}}}},
                         {"dueDate", "2030-03-20"}};

TEST_F(SceneClaims, AStatementBecomesOneBillWithItsRemindersAndThePaymentOfItsCardJoinsIt) {
    enable_apps({"bills", "trips"});
    deliver(own_mail, "cmb-statement");
    reply_once("tessaline-bill-extraction", answer(kStatement));
    run_job(1, own_mail);

    EXPECT_EQ(rows()[1]["status"], "completed") << rows()[1].dump();
    const json bill = work_of(own_mail);
    ASSERT_TRUE(bill.is_object());
    EXPECT_EQ(bill["app_id"], "bills");
    EXPECT_EQ(bill["title"], "招行 尾号 1234 · 3 月账单");
    // Bank, card and period: the key by which a later mail about the same bill finds this work.
    EXPECT_EQ(bill["matter_key"], "cmb:1234:2026-03");
    // The workflow read this computer's copy of the body.
    auto asked = inputs("tessaline-bill-extraction");
    // One job asks the workflow once.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["email"]["body_text"], mails["cmb-statement"]["body_text"]);
    EXPECT_EQ(asked[0]["bank"], (json{{"id", "cmb"}, {"name", "招行"}}));
    // Nine in the morning in Shanghai: three days and one day before, on the day, a day after.
    using Reminder = std::tuple<int, std::string, std::string>;
    EXPECT_EQ(reminders_of(bill),
              (std::vector<Reminder>{{-1, "2030-03-21T01:00:00.000Z", "pending"},
                                     {0, "2030-03-20T01:00:00.000Z", "pending"},
                                     {1, "2030-03-19T01:00:00.000Z", "pending"},
                                     {3, "2030-03-17T01:00:00.000Z", "pending"}}));

    const std::string payment = seed_mail(kOwnBox);
    deliver(payment, "cmb-payment");
    // Another kind of mail, but with the same card and period, so it yields the same key. The due
    // date is not repeated.
    reply_once("tessaline-bill-extraction", answer({{"mailType", "paid"},
                                                    {"last4", "1234"},
                                                    {"period", "2026-03"},
                                                    {"paidOn", "2030-03-15"}}));
    run_job(2, payment);

    EXPECT_EQ(rows()[2]["status"], "completed") << rows()[2].dump();
    ASSERT_EQ(table("works").size(), 1u);
    const json joined = table("works")[0];
    EXPECT_EQ(joined["email_count"], 2);
    // The payment does not close the bill by itself here; it leaves a suggestion, whose reason is
    // written from the date in "paidOn".
    EXPECT_EQ(joined["suggest_close"], true);
    EXPECT_EQ(joined["suggest_close_reason"], "银行显示 3 月 15 日已还款");
    std::vector<json> added;
    // Filtered by the mail, because the statement left an event of the same kind when it was
    // linked.
    for (const auto& event : table("work_events"))
        if (event["kind"] == "email_added" && event["detail"]["emailId"] == payment)
            added.push_back(event);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["detail"]["via"], "matter_key");
}

TEST_F(SceneClaims, TwoMailsOfOneBookingMakeOneTripRemindedTheDayBeforeAndOnTheDay) {
    enable_apps({"bills", "trips"});
    const std::string back = seed_mail(kOwnBox);
    deliver(own_mail, "ceair-outbound");
    deliver(back, "ceair-return");
    // The booking code comes in lower case here and in upper case in the second reply. Both must
    // give the key "pnr:ABC12", or the booking would end up as two trips.
    reply_once("tessaline-trip-extraction", answer({{"mailType", "itinerary"},
                                                    {"flightNumber", "MU5101"},
                                                    {"date", "2030-05-01"},
                                                    {"departureTime", "07:05"},
                                                    {"pnr", "abc12"}}));
    reply_once("tessaline-trip-extraction", answer({{"mailType", "itinerary"},
                                                    {"flightNumber", "MU5102"},
                                                    {"date", "2030-05-05"},
                                                    {"pnr", "ABC12"}}));
    // One after the other, so that the second claim finds the first one's work and the replies go
    // to the right mail.
    run_job(1, own_mail);
    run_job(2, back);

    EXPECT_EQ(rows()[2]["status"], "completed") << rows()[2].dump();
    auto works = table("works");
    ASSERT_EQ(works.size(), 1u);
    EXPECT_EQ(works[0]["app_id"], "trips");
    EXPECT_EQ(works[0]["matter_key"], "pnr:ABC12");
    EXPECT_EQ(works[0]["email_count"], 2);
    // The return flight's mail moved the departure, and the reminders with it.
    using Reminder = std::tuple<int, std::string, std::string>;
    // For 1 May the reminders were on 30 April and 1 May. With the departure moved to 5 May they
    // are cancelled, not deleted, and new ones stand for 4 and 5 May.
    EXPECT_EQ(reminders_of(works[0]),
              (std::vector<Reminder>{{0, "2030-05-01T01:00:00.000Z", "cancelled"},
                                     {0, "2030-05-05T01:00:00.000Z", "pending"},
                                     {1, "2030-04-30T01:00:00.000Z", "cancelled"},
                                     {1, "2030-05-04T01:00:00.000Z", "pending"}}));
}

TEST_F(SceneClaims, AMailTheWorkflowCannotReadWaitsForTheLastAttemptAndThenFallsBackToItsSubject) {
    enable_apps({"bills", "trips"});
    struct Case {
        const char* mail;
        const char* workflow;
        json reply;
        const char* app;
        const char* title;
    };
    // A rate limit, a timeout and an answer of the wrong shape are all treated alike: the mail
    // could not be read this time.
    const Case cases[] = {
        {"cmb-statement", "tessaline-bill-extraction", refusal(429, "AI_RATE_LIMITED"), "bills",
         "招行 信用卡账单"},
        {"cmb-statement", "tessaline-bill-extraction", refusal(504, "AI_TIMEOUT"), "bills",
         "招行 信用卡账单"},
        {"ceair-outbound", "tessaline-trip-extraction", answer("not an object"), "trips",
         "东航 行程"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.workflow) + " " + c.reply.dump());
        // A new mail for each case, so that no work from an earlier case is linked to it.
        const std::string mail = seed_mail(kOwnBox);
        deliver(mail, c.mail);
        reply_once(c.workflow, c.reply);
        run_job(++id, mail);
        // The first of five attempts: the job is left for later and no work is made from the
        // subject yet, since a later read may still give the details.
        EXPECT_NE(rows()[id]["status"], "completed") << rows()[id].dump();
        EXPECT_TRUE(work_of(mail).is_null());

        // The first reply was used up, so the same one is scripted again for the second try.
        reply_once(c.workflow, c.reply);
        // A second job for the same mail, with four attempts behind it; the claim makes it the
        // fifth and last.
        run_job(++id, mail, {{"attempts", 4}});
        EXPECT_EQ(rows()[id]["status"], "completed") << rows()[id].dump();
        const json made = work_of(mail);
        ASSERT_TRUE(made.is_object());
        EXPECT_EQ(made["app_id"], c.app);
        EXPECT_EQ(made["title"], c.title);
        // Without a key no later mail can join by it, which is the price of going by the subject
        // alone.
        EXPECT_TRUE(made["matter_key"].is_null());
    }
}

TEST_F(SceneClaims, WhatAStatementBecomesByHowMuchTheWorkflowRead) {
    enable_apps({"bills", "trips"});
    struct Case {
        const char* name;
        json data;
        json work;  // its title and matter key; null: no work at all
    };
    // "2026-3" is accepted as March although the month has one digit. "123" is not a card's four
    // digits and is dropped, and without a card there is no key either.
    const Case cases[] = {
        // No card: still a bill, but one no later mail can be matched to.
        {"partial",
         {{"mailType", "statement"}, {"period", "2026-3"}, {"last4", "123"}},
         {{"title", "招行 信用卡 · 3 月账单"}, {"matter_key", nullptr}}},
        // Nothing read: the bills app keeps the mail and makes nothing of it.
        {"missing", json::object(), nullptr},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mail = seed_mail(kOwnBox);
        deliver(mail, "cmb-statement");
        reply_once("tessaline-bill-extraction", answer(c.data));
        run_job(++id, mail);
        // Completed in both cases: a workflow that answered with nothing is a finished read, not a
        // failed one, so there is no retry and no falling back to the subject.
        EXPECT_EQ(rows()[id]["status"], "completed") << rows()[id].dump();
        const json made = work_of(mail);
        if (c.work.is_null()) {
            EXPECT_TRUE(made.is_null()) << made.dump();
            // Nothing more to compare; `made` is null and has no title or key.
            continue;
        }
        ASSERT_TRUE(made.is_object());
        EXPECT_EQ(made["app_id"], "bills");
        EXPECT_EQ(made["title"], c.work["title"]);
        EXPECT_EQ(made["matter_key"], c.work["matter_key"]);
    }
}

TEST_F(SceneClaims, InATeamSpaceNeitherAppClaimsAMail) {
    // The apps stay switched on for the organization below; only the kind of space differs from
    // the tests above.
    standin->control("PATCH", "rows/teams?id.eq=" + team_id, json{{"space_kind", "team"}});
    enable_apps({"bills", "trips"});
    deliver(own_mail, "cmb-statement");
    run_job(1, own_mail);

    EXPECT_EQ(rows()[1]["status"], "completed") << rows()[1].dump();
    const json work = work_of(own_mail);
    ASSERT_TRUE(work.is_object());
    EXPECT_TRUE(work["app_id"].is_null());
    // With the apps out of the way, the work is the ordinary one from the screening's title.
    EXPECT_EQ(work["title"], "Sign the contract");
    // The claim must not spend a workflow call on a mail that no app may take.
    EXPECT_TRUE(inputs("tessaline-bill-extraction").empty());
}

// The invoice scene with a due date and reminders on its own days.
const json kDueInvoice = {
    {"fields",
     {{{"name", "number"}, {"type", "text"}, {"hint", "发票号"}},
      {{"name", "due"}, {"type", "date"}, {"hint", "付款日"}, {"label", "付款日"}}}},
    {"dueDateField", "due"},
    {"reminders", {{"daysBefore", {2, 0}}, {"textTemplate", "{name} {number} 要付"}}}};

TEST_F(SceneClaims, ATeamsUserSceneReadsItsMailAndRemindsOnTheScenesDays) {
    const std::string scene = "00000000-0000-4000-8000-000000000601";
    standin->control("PATCH", "rows/teams?id.eq=" + team_id, json{{"space_kind", "team"}});
    store_enabled_scene(invoice_scene(organization_id, team_id, {"acme.test"}, kDueInvoice));
    // The team's rule gives the work an owner, whom the reminders are for.
    standin->control("POST", "rows/team_members",
                     json::array({{{"team_id", team_id},
                                   {"organization_id", organization_id},
                                   {"profile_id", profile_id},
                                   {"status", "active"}}}));
    // The rule matches on the scene's app id, so the work gets its owner as soon as the scene has
    // taken the mail.
    standin->control("POST", "rows/team_work_assign_rules",
                     json::array({{{"id", new_uuid_v4()},
                                   {"organization_id", organization_id},
                                   {"team_id", team_id},
                                   {"name", "invoices"},
                                   {"priority", 1},
                                   {"app_ids", {"us:" + scene}},
                                   {"label_keys", json::array()},
                                   {"assignee_profile_id", profile_id}}}));
    deliver(own_mail, "acme-invoice");
    reply_once("tessaline-custom-extraction",
               answer({{"disposition", "create"},
                       {"fields", {{"number", "INV-7"}, {"due", "2030-06-10"}}}}));
    run_job(1, own_mail);

    EXPECT_EQ(rows()[1]["status"], "completed") << rows()[1].dump();
    const json work = work_of(own_mail);
    ASSERT_TRUE(work.is_object());
    EXPECT_EQ(work["app_id"], "us:" + scene);
    EXPECT_EQ(work["title"], "发票 INV-7");
    // The scene's matterKey names the one field "number", so its value is the whole key.
    EXPECT_EQ(work["matter_key"], "INV-7");
    // The day comes from the field that "dueDateField" names and is carried to its end in
    // Shanghai, 23:59:59.
    EXPECT_EQ(work["due_at"], "2030-06-10T15:59:59.000Z");
    EXPECT_EQ(work["owner_profile_id"], profile_id);
    auto asked = inputs("tessaline-custom-extraction");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["email"]["body_text"], mails["acme-invoice"]["body_text"]);
    // The scene's description is passed to the workflow as its purpose.
    EXPECT_EQ(asked[0]["purpose"], "读发票");
    using Reminder = std::tuple<int, std::string, std::string>;
    // Due on 10 June with daysBefore {2, 0}: reminders on the 8th and the 10th at nine in
    // Shanghai, and none on the day before.
    EXPECT_EQ(reminders_of(work),
              (std::vector<Reminder>{{0, "2030-06-10T01:00:00.000Z", "pending"},
                                     {2, "2030-06-08T01:00:00.000Z", "pending"}}));
}

TEST_F(SceneClaims, InThePersonalSpaceABuiltInAppGoesBeforeAUserSceneOfTheSameSender) {
    enable_apps({"bills"});
    // The scene claims the bank's domain as well, so both could take this mail and the order
    // between them decides.
    store_enabled_scene(invoice_scene(organization_id, nullptr, {"cmbchina.com"}));
    deliver(own_mail, "cmb-statement");
    reply_once("tessaline-bill-extraction", answer(kStatement));
    run_job(1, own_mail);

    EXPECT_EQ(rows()[1]["status"], "completed") << rows()[1].dump();
    EXPECT_EQ(work_of(own_mail)["app_id"], "bills");
    // The scene's workflow was never asked: the built-in app is tried first, and the mail goes no
    // further once it is taken.
    EXPECT_TRUE(inputs("tessaline-custom-extraction").empty());
}

}  // namespace
}  // namespace corvane

// The tidy round and its runner against the stand-in and a real local database: which job a round
// works, the four units and their saves, the wake-up, every phase's paging, the retry batches, a
// failing unit, a cancel while a unit runs, the stale total, and the check the ORL round asks.
#include "api/tidy/round.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/shell/shell_cache.h"
#include "api/tidy/control.h"
#include "api/tidy/mail_tidy.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// SetUp seeds one label and one classifier answer, so a relabelled "Hello" mail shows as bills in
// ai_labels and an untouched one does not. Tests place a job in a phase with start(), run rounds
// by hand and read the saved row back through job().
class TidyRound : public test_support::EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    // The last step reads the wake-up once, which clears a signal raised during setup. Without it
    // the first woken() of a test could report that signal instead of the round's own.
    void SetUp() override {
        EmailWorld::SetUp();
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "bills"},
                          {"name", "bills"}, {"enabled", true}});
        // Every mail called "Hello" is a bill to the classifier.
        standin->control("POST", "rows/orl_classify_answers",
                         {{"subject", "Hello"}, {"classification", {{"key", "bills"}}}});
        (void)woken();
    }

    // `count` mails of the team; `fields` over a mail the relabel step would take.
    std::vector<std::string> mails(int count, json fields = json::object()) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            json row = {{"processing_status", "completed"}, {"ai_labels", json::array()},
                        {"labels_edited_at", nullptr}, {"deleted_at", nullptr},
                        {"received_at", "2026-12-01T08:00:00.000Z"}};
            // The update replaces whole top-level keys: passing only processing_status changes the
            // status and keeps the empty labels and the other defaults.
            row.update(fields);
            ids.push_back(seed_mail(row));
        }
        // Pages follow the id order and the cursor holds an id, so the list has to be sorted for
        // ids[14] to be the fifteenth mail a job meets.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Failed and without ai_processed_at, these mails are taken by the analyze step, while the
    // relabel step, which wants completed mail, passes them by.
    std::vector<std::string> analysis_mails(int count) {
        return mails(count, {{"processing_status", "failed"}, {"ai_processed_at", nullptr}});
    }

    // Inserts the job row directly in the given phase, so a test can begin in the middle of a job
    // without the HTTP start. The total is stored as given and not counted from the seeded mails.
    TidyJob start(std::vector<std::string> steps, std::string phase, json counters = json::object(),
                  std::vector<std::string> failed = {}, std::int64_t total = 0) {
        auto job = insert_tidy_job(state, context(), steps, TidyScope{}, total, 0, 0,
                                   TidyJobStart{std::move(phase), std::move(failed), std::move(counters)});
        // A refused insert ends the test here with its message instead of dereferencing an error.
        if (!job) throw std::runtime_error(job.error().message);
        return *job;
    }

    // Reads the row afresh, so it shows what was saved and not what a round held in memory. A job
    // must exist for the team; a finished or cancelled one is still returned.
    TidyJob job() { return *load_current_tidy_job(state, team_id); }
    void round() { run_tidy_round_with_clock(state, wait_clock); }
    // Does not block, and reading the signal consumes it: a second call without a new wake-up
    // gives false.
    bool woken() { return state.process_wake->wait_for(0s); }
    // A counter that was not written yet reads as 0.
    std::int64_t counter(const TidyJob& j, const char* key) {
        return j.counters.value(key, json(0)).get<std::int64_t>();
    }
    std::size_t finish_audits() {
        std::size_t n = 0;
        for (const json& row : standin->control("GET", "rows/audit_logs")) n += row["action"] == "mail_tidy.finish";
        return n;
    }

    // The time stands still and the sleep returns at once, so a phase that waits costs the tests
    // no real time.
    TidyWaitClock wait_clock{[] { return std::int64_t{1'800'000'000}; }, [](std::chrono::milliseconds) {}};
};

TEST_F(TidyRound, AnotherProfilesOrAPausedJobIsLeftAloneAndResumedOneGoesOnFromItsCursor) {
    const auto ids = analysis_mails(20);
    const TidyJob started = start({"analyze"}, "analyze");
    // "then" is a marker no save would write: if updated_at still holds it after the round, the
    // row was not saved.
    local("UPDATE mail_tidy_jobs SET profile_id = 'someone-else', updated_at = 'then'");
    test_support::LogCapture log;
    round();
    EXPECT_EQ(local_text("SELECT updated_at FROM mail_tidy_jobs"), "then");
    EXPECT_FALSE(woken());

    local("UPDATE mail_tidy_jobs SET profile_id = '" + profile_id + "'");
    set_tidy_job_state(state, started.id, "paused", std::string("已暂停"));
    local("UPDATE mail_tidy_jobs SET updated_at = 'then'");
    round();
    EXPECT_EQ(local_text("SELECT updated_at FROM mail_tidy_jobs"), "then");
    EXPECT_FALSE(woken());
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("[TIDY]"), std::string::npos) << line;

    // Resumed with its cursor after the fifteenth mail: the next page holds the last five.
    local("UPDATE mail_tidy_jobs SET cursor_id = '" + ids[14] + "'");
    // Besides setting the state, this clears the note left by the pause.
    update_tidy_job(state, started.id, "state = ?1, note = ?2", {std::string("running"), std::nullopt});
    round();
    const TidyJob after = job();
    // The cursor is exclusive: of 20 mails, the 15 up to and including ids[14] are skipped and 5
    // remain. The count begins at 0 because only the cursor was moved by hand.
    EXPECT_EQ(after.processed, 5);
    EXPECT_EQ(counter(after, "queuedAnalysis"), 5);
    // Five mails are fewer than a page of 15, so the phase ends with this unit, and no other step
    // follows.
    EXPECT_EQ(after.state, "done");
    EXPECT_EQ(finish_audits(), 1u);
}

TEST_F(TidyRound, FourUnitsASaveEachAndTheWakeUpThenThePhaseMovesOnAfterAShortOrEmptyPage) {
    analysis_mails(75);
    start({"analyze", "group"}, "analyze");
    round();
    TidyJob now = job();
    // Four units of 15 mails are the most one round does: 60 of the 75, with the wake-up asking
    // for the next round.
    EXPECT_EQ(now.processed, 60);
    EXPECT_EQ(now.phase, "analyze");
    EXPECT_EQ(now.state, "running");
    EXPECT_TRUE(woken());
    EXPECT_EQ(counter(now, "queuedAnalysis"), 60);

    // The fifth page is full: the phase stays; the sixth is empty and hands over to group, whose
    // empty page finishes the job.
    round();
    now = job();
    EXPECT_EQ(now.processed, 75);
    EXPECT_EQ(now.phase, "done");
    EXPECT_EQ(now.state, "done");
    EXPECT_EQ(now.note, std::nullopt);
    EXPECT_TRUE(woken());  // units continued before the finish
    // With the job done, a further round has nothing to work: it raises no wake-up and writes no
    // second finish audit.
    round();
    EXPECT_FALSE(woken());
    EXPECT_EQ(finish_audits(), 1u);
}

TEST_F(TidyRound, ARelabelOnlyJobWithFetchedMailSkipsTheWaitAndRelabelsThemInItsSecondPass) {
    const auto scoped = mails(2);
    // Ignored mail falls outside the relabel filter, which asks for completed. Only their ids in
    // fetchedIds bring these three into the job, through the second pass.
    const auto fetched = mails(3, {{"processing_status", "ignored"}});
    mails(1, {{"processing_status", "pending"}, {"ai_labels", json::array({"x"})}});  // neither
    start({"relabel"}, "fetch", {{"fetchedIds", fetched}});
    state.mail_accounts->set_mail_accounts("key", {});  // no mailbox to fetch from
    round();
    const TidyJob done = job();
    EXPECT_EQ(done.state, "done");
    // The estimate after the fetch: 2 in the scope's pass, plus the 3 fetched it cannot reach.
    EXPECT_EQ(done.total, 5);
    EXPECT_EQ(done.processed, 5);
    // The flag goes away once the total has been worked out; left in place, it would ask for
    // another estimate before the next unit.
    EXPECT_FALSE(done.counters.contains("totalStale"));
    EXPECT_EQ(counter(done, "changed"), 5);
    for (const auto& id : scoped) EXPECT_EQ(mail_row(id)["ai_labels"], json::array({"bills"}));
    for (const auto& id : fetched) EXPECT_EQ(mail_row(id)["ai_labels"], json::array({"bills"}));
}

TEST_F(TidyRound, RetryBatchesTakeFifteenThenTheRestAndDeletedMailsLeaveTheTotal) {
    auto ids = mails(20);
    TidyJob retry = start({"relabel"}, "retry", json::object(), ids, 20);
    auto context_now = context();
    auto labels = *fetch_team_labels(context_now);
    // What is left of the 20 ids after each call: 20 - 15 = 5, then 0. The call that empties the
    // list still reports continued, and it takes a third call on the empty list to report
    // finished.
    const std::size_t sizes[] = {5, 0};
    for (std::size_t left : sizes) {
        // The job is passed by reference and changed in memory, so each call goes on from the ids
        // the one before left.
        auto outcome = run_tidy_job(state, context_now, labels, retry, wait_clock);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, TidyRunOutcome::Kind::continued);
        EXPECT_EQ(retry.failed_ids.size(), left);
    }
    auto last = run_tidy_job(state, context_now, labels, retry, wait_clock);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, TidyRunOutcome::Kind::finished);
    EXPECT_EQ(retry.processed, 20);
    EXPECT_EQ(retry.total, 20);

    // Fifteen failed mails, two of them deleted meanwhile.
    local("DELETE FROM mail_tidy_jobs");
    ids = mails(15);
    for (int i : {3, 9})
        standin->control("PATCH", "rows/email_messages?id.eq=" + ids[i], {{"deleted_at", "2026-12-18T00:00:00.000Z"}});
    TidyJob second = start({"relabel"}, "retry", json::object(), ids, 15);
    auto outcome = run_tidy_job(state, context_now, labels, second, wait_clock);
    ASSERT_TRUE(outcome);
    // Of the 15 ids the two deleted mails are neither processed nor kept in the total: 15 - 2 = 13
    // for both, so the job can still reach its total.
    EXPECT_EQ(outcome->count, 13u);
    EXPECT_EQ(second.processed, 13);
    EXPECT_EQ(second.total, 13);
}

TEST_F(TidyRound, AnOrlOutageDuringARetryBatchKeepsItsFailedMailsForTheResumedJob) {
    // No answer is seeded for this subject, so each classify call fails and the batch looks like
    // an outage.
    const auto ids = mails(15, {{"subject", "Unanswered"}});
    start({"relabel"}, "retry", json::object(), ids, 15);
    test_support::LogCapture log;
    round();
    TidyJob paused = job();
    EXPECT_EQ(paused.state, "paused");
    EXPECT_EQ(paused.note, "连续多封邮件调不通 ORL，已自动暂停，请检查网络或网关后点继续");
    // The whole batch is still listed, in its order. If the pause dropped the ids, the resumed job
    // would have nothing to retry and would finish with these mails unlabelled.
    EXPECT_EQ(paused.failed_ids, ids);
    EXPECT_TRUE(log.contains("[TIDY] 任务暂停：连续多封邮件调不通 ORL"));

    standin->control("POST", "rows/orl_classify_answers",
                     {{"subject", "Unanswered"}, {"classification", {{"key", "bills"}}}});
    update_tidy_job(state, paused.id, "state = ?1, note = ?2", {std::string("running"), std::nullopt});
    round();
    const TidyJob done = job();
    EXPECT_EQ(done.state, "done");
    EXPECT_TRUE(done.failed_ids.empty());
    for (const auto& id : ids) EXPECT_EQ(mail_row(id)["ai_labels"], json::array({"bills"}));
}

TEST_F(TidyRound, AFailingThirdUnitSavesTheFirstTwoLogsOnceAndDoesNotWake) {
    mails(60, {{"ai_labels", json::array({"bills"})}});  // answers equal: nothing written
    start({"relabel"}, "relabel");
    // A page costs one GET here, so skipping two lets units one and two through and fails the
    // third: 2 x 15 = 30 mails are saved.
    standin->fault({{"path", "*/email_messages"}, {"method", "GET"}, {"skip", 2}, {"times", 1}, {"status", 500}});
    test_support::LogCapture log;
    round();
    const TidyJob after = job();
    EXPECT_EQ(after.processed, 30);
    EXPECT_EQ(counter(after, "unchanged"), 30);
    EXPECT_EQ(after.state, "running");
    // The failure outweighs the two units that continued: waking at once would run straight into
    // the same error again. The job stays running, so a later round can take it up.
    EXPECT_FALSE(woken());
    std::size_t failures = 0;
    for (const std::string& line : log.lines()) failures += line.starts_with("[TIDY] 这一轮没跑成：");
    EXPECT_EQ(failures, 1u);
}

TEST_F(TidyRound, ACancelWhileAUnitRunsStaysCancelled) {
    mails(20, {{"ai_labels", json::array({"bills"})}});
    start({"relabel"}, "relabel");
    const auto held = standin->control("POST", "faults", {{"path", "*/email_messages"}, {"method", "GET"},
                                                          {"hold", true}, {"times", 1}});
    // The round needs its own thread, because it blocks on the held GET while this one sends the
    // cancel.
    auto running = std::async(std::launch::async, [this] { round(); });
    // Waits until the unit has really reached the back end, for at most 400 x 25 ms = 10 seconds;
    // a cancel sent earlier would meet no running unit.
    for (int i = 0; i < 400 && requests_to("email_messages", "GET").empty(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(call("POST", "mail-tidy/cancel").status, 200);
    // The release has to come before get(), which would otherwise wait for a round that is still
    // held.
    standin->control("POST", "faults/" + std::to_string(held["ids"][0].get<int>()) + "/release");
    running.get();
    const TidyJob cancelled = job();
    EXPECT_EQ(cancelled.state, "cancelled");
    EXPECT_EQ(cancelled.note, "已取消");
    // The page that was under way is not counted, and its late save does not turn the job back to
    // running.
    EXPECT_EQ(cancelled.processed, 0);
    EXPECT_EQ(finish_audits(), 0u);
}

TEST_F(TidyRound, AStarterWhoIsNoLongerAnAdministratorFindsTheJobPaused) {
    mails(3);
    start({"relabel"}, "relabel");
    script_shell(shell_account("member"));
    // Without this the round could still read the administrator role from the cached account.
    clear_shell_cache(state);
    test_support::LogCapture log;
    round();
    const TidyJob paused = job();
    EXPECT_EQ(paused.state, "paused");
    EXPECT_EQ(paused.note, "只有团队管理者可以整理邮件");
    EXPECT_EQ(paused.processed, 0);
    EXPECT_TRUE(log.contains("[TIDY] 任务暂停：只有团队管理者可以整理邮件"));
    // The role is checked before the unit, so no mail has reached the classifier.
    EXPECT_TRUE(standin->control("GET", "rows/orl_classify_calls").empty());
}

TEST_F(TidyRound, AStaleTotalIsWorkedOutBeforeTheNextUnitAndAFailedEstimateCostsNothing) {
    const auto fetched = mails(4);  // screened meanwhile: the relabel count holds them
    analysis_mails(2);
    TidyJob waiting = start({"relabel", "analyze"}, "wait", {{"fetchedIds", fetched}}, {}, 0);
    const auto labels = *fetch_team_labels(context());
    // Leaving the wait only marks the total as stale; the estimate itself is left to the next
    // unit.
    ASSERT_TRUE(run_tidy_job(state, context(), labels, waiting, wait_clock));
    ASSERT_EQ(waiting.phase, "relabel");
    ASSERT_EQ(waiting.counters["totalStale"], true);
    save_tidy_progress(state, waiting);
    // Set after the save above, which would overwrite the marker.
    local("UPDATE mail_tidy_jobs SET updated_at = 'then'");

    // The estimate's first count fails: the unit fails and nothing of it is saved.

    standin->fault({{"path", "*/email_messages"}, {"method", "GET"}, {"status", 500}, {"times", 1}});
    test_support::LogCapture log;
    round();
    EXPECT_EQ(local_text("SELECT updated_at FROM mail_tidy_jobs"), "then");
    EXPECT_TRUE(log.contains("[TIDY] 这一轮没跑成："));
    EXPECT_EQ(job().counters["fetchedIds"], json(fetched));

    round();
    const TidyJob done = job();
    // 4 mails to relabel plus 2 to analyse. The fetched four are completed by now and already in
    // the relabel count; adding fetchedIds on top would give 10.
    EXPECT_EQ(done.total, 6);
    EXPECT_EQ(done.processed, 6);
    EXPECT_EQ(done.state, "done");
}

TEST_F(TidyRound, TheOrlRoundIsKeptOffOnlyWhileARunningJobRelabels) {
    struct Case {
        std::vector<std::string> steps;
        const char* phase;
        const char* job_state;
        bool pending;
    };
    // The answer is true only for a running job in fetch, relabel or retry whose steps include
    // relabel. Waiting gives false although the relabel step is still to come, and so do the
    // phases after it.
    const Case cases[] = {
        {{"relabel"}, "relabel", "running", true},  {{"relabel", "group"}, "fetch", "running", true},
        {{"relabel"}, "retry", "running", true},    {{"relabel"}, "relabel", "paused", false},
        {{"relabel", "analyze"}, "analyze", "running", false}, {{"relabel", "group"}, "group", "running", false},
        {{"relabel", "analyze"}, "wait", "running", false},    {{"analyze"}, "fetch", "running", false},
    };
    EXPECT_FALSE(tidy_relabel_pending(state, team_id));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + " " + c.job_state);
        // Each case needs its own job to be the team's current one.
        local("DELETE FROM mail_tidy_jobs");
        const TidyJob j = start(c.steps, c.phase);
        if (std::string(c.job_state) == "paused") set_tidy_job_state(state, j.id, "paused", std::nullopt);
        EXPECT_EQ(tidy_relabel_pending(state, team_id), c.pending);
    }
}

}  // namespace
}  // namespace corvane

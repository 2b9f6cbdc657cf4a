/*
 * Follows the grouping work of a tidy job after it has gone to the background queue, and the retry
 * that picks up its failures. Items sit in the local table mail_tidy_group_items, their queue rows
 * in worker_jobs at the test gateway, and a refresh matches the two by the key work-claim: plus
 * mail id. The tests write both sides directly, job row before items, then call the refresh, the
 * view, the settle check or the retry and read the tables back. Derived fixtures change the role
 * or the shell answer through virtual methods that SetUp calls.
 */
#include "api/tidy/group_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "api/tidy/group.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using json = nlohmann::json;

class TidyGroupProgress : public test_support::ApiWorld {
protected:
    // The member and the scripted shell must be in place before gateway_request_context asks for
    // them. That call accepts a plain member too, so MemberTidyProgress gets through SetUp and is
    // refused only later. The purchase and the label keep the app and label checks from refusing
    // by default.
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member(role());
        sign_in_seeded();
        script_shell(account());
        auto made = gateway_request_context(state);
        ASSERT_TRUE(made) << made.error().message;
        context = *made;
        standin->control("POST", "rows/organization_app_purchases",
                         {{"organization_id", organization_id}, {"app_id", "smart-inbox"}, {"enabled", true}});
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "bills"},
                          {"name", "bills"}, {"enabled", true}});
    }

    virtual std::string role() const { return "team_admin"; }
    virtual json account() const { return shell_account(role()); }

    // A job of the signed-in team written directly, in any state.
    void put_job(const std::string& id, const std::string& job_state, const std::string& created_at,
                 const std::string& failed_ids = "[]", const std::string& counters = "{}",
                 const std::string& steps = "[\"relabel\",\"group\"]") {
        // The doubled braces are fmt's escape for single ones, so scope is stored as a JSON
        // object. Values are pasted in without quoting, so a single quote in an argument would
        // break the statement. processed is fixed at 12, and created_at serves as updated_at too.
        local(fmt::format(
            "INSERT INTO mail_tidy_jobs (id, team_id, organization_id, profile_id, steps, scope, "
            "state, phase, processed, counters, failed_ids, created_at, updated_at) VALUES ('{}', '{}', "
            "'{}', '{}', '{}', '{{\"mailboxIds\":[],\"since\":null,\"untaggedOnly\":true}}', '{}', "
            "'group', 12, '{}', '{}', '{}', '{}')",
            id, team_id, organization_id, profile_id, steps, job_state, counters, failed_ids,
            created_at, created_at));
    }

    // The job row must exist first, because items hold a foreign key to it. The argument at fills
    // both timestamps, and updated_at decides which items a refresh takes first. Without queue_id
    // the column is NULL.
    void put_item(const std::string& job, const std::string& mail, const std::string& status,
                  std::optional<std::int64_t> queue_id = std::nullopt,
                  const std::string& at = "2026-12-01T00:00:00.000Z") {
        local(fmt::format("INSERT INTO mail_tidy_group_items (job_id, email_id, queue_job_id, status, "
                          "created_at, updated_at) VALUES ('{}', '{}', {}, '{}', '{}', '{}')",
                          job, mail, queue_id ? std::to_string(*queue_id) : "NULL", status, at, at));
    }

    // A queue row for the mail's claim; its id when given.
    std::int64_t queue(const std::string& mail, const std::string& status, json extra = json::object()) {
        // dedupe_key is what ties the row to an item. extra is merged last and can replace a
        // column, such as the id, which the gateway otherwise hands out.
        json row = {{"organization_id", organization_id}, {"team_id", team_id},
                    {"job_type", "work_claim"},           {"dedupe_key", "work-claim:" + mail},
                    {"email_message_id", mail},           {"status", status}};
        row.update(extra);
        return standin->control("POST", "rows/worker_jobs", row)["rows"][0]["id"].get<std::int64_t>();
    }

    // Gives status and error joined by a bar, with a dash for a NULL error, such as completed|-.
    std::string item(const std::string& mail) {
        return local_text("SELECT status || '|' || coalesce(error, '-') FROM mail_tidy_group_items "
                          "WHERE email_id = '" + mail + "'");
    }

    std::size_t queue_reads() { return standin->requests("*/worker_jobs").size(); }

    RequestContext context;
    SysTime now = *parse_rfc3339("2026-12-19T05:00:00.000Z");
    // Reads now at each call, so a test moves time on by changing the field.
    TidyClock clock = [this] { return now; };
};

TEST_F(TidyGroupProgress, ARefreshSettlesWhatTheQueueFinishedAndRenewsTheRest) {
    put_job("j1", "done", "2026-12-01T00:00:00.000Z");
    const std::string lost = "m-lost", replaced = "m-replaced", unknown = "m-null-id",
                      plain = "m-failed", long_error = "m-long", waiting = "m-queued",
                      running = "m-running", cancelled = "m-cancelled", done = "m-done";
    // The item remembers queue row 40, but nothing is filed under its key, so the refresh fails it
    // as lost.
    put_item("j1", lost, "pending", 40);
    queue(replaced, "completed", {{"id", 57}});
    // The key leads to row 57 while the item remembers 41. That row is completed, but it is
    // another task's result, so the item fails.
    put_item("j1", replaced, "pending", 41);
    // With no remembered id there is nothing to compare, and the status of whatever row holds the
    // key is taken.
    put_item("j1", unknown, "pending");
    queue(unknown, "completed");
    put_item("j1", plain, "pending", queue(plain, "failed", {{"last_error", nullptr}}));
    put_item("j1", long_error, "pending",
             queue(long_error, "failed", {{"last_error", std::string(1000, 'e')}}));
    put_item("j1", waiting, "pending", queue(waiting, "queued"));
    put_item("j1", running, "pending", queue(running, "running"));
    put_item("j1", cancelled, "pending", queue(cancelled, "cancelled"));
    // The queue row disagrees with the item: one that has already left pending must keep its
    // status.
    put_item("j1", done, "completed", queue(done, "failed"));

    ASSERT_TRUE(refresh_tidy_group_batch(state, context, "j1", clock));
    EXPECT_EQ(item(lost), "failed|后台队列里找不到这封的任务");
    EXPECT_EQ(item(replaced), "failed|后台任务被别的操作替换，无法确认这一批的结果");
    EXPECT_EQ(item(unknown), "completed|-");
    EXPECT_EQ(item(plain), "failed|后台处理失败");
    EXPECT_EQ(item(long_error), "failed|" + std::string(300, 'e'));
    EXPECT_EQ(item(waiting), "pending|-");
    EXPECT_EQ(item(running), "pending|-");
    EXPECT_EQ(item(cancelled), "cancelled|-");
    EXPECT_EQ(item(done), "completed|-");  // only pending items are looked at
    EXPECT_EQ(local_text("SELECT group_concat(updated_at) FROM mail_tidy_group_items WHERE email_id IN "
                         "('m-queued', 'm-running')"),
              "2026-12-19T05:00:00.000Z,2026-12-19T05:00:00.000Z");
    // The keys hold a ":" and reach the gateway in one "in" condition.
    const json read = standin->requests("*/worker_jobs").back()["query"];
    bool keyed = false;
    for (const auto& pair : read)
        if (pair[0] == "dedupe_key.in") keyed = pair[1].get<std::string>().starts_with("work-claim:m-");
    EXPECT_TRUE(keyed);

    // A failing queue read changes nothing and is the error.
    standin->fault({{"path", "*/worker_jobs"}, {"status", 500}, {"times", 1}});
    auto failed = refresh_tidy_group_batch(state, context, "j1", clock);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_EQ(item(waiting), "pending|-");
}

TEST_F(TidyGroupProgress, PendingItemsGoAHundredPerBatchLeastRecentlyCheckedFirst) {
    put_job("j1", "done", "2026-12-01T00:00:00.000Z");
    json rows = json::array();
    for (int i = 0; i < 250; ++i) {
        const std::string mail = fmt::format("m{:03}", i);
        // Item i is stamped i seconds after midnight, so number 75 gets 00:01:15 and the order of
        // checking follows the mail number.
        put_item("j1", mail, "pending", std::nullopt,
                 fmt::format("2026-12-01T00:{:02}:{:02}.000Z", i / 60, i % 60));
        rows.push_back({{"organization_id", organization_id}, {"team_id", team_id},
                        {"job_type", "work_claim"}, {"dedupe_key", "work-claim:" + mail},
                        {"status", "queued"}});
    }
    standin->control("POST", "rows/worker_jobs", rows);
    const auto asked = [&] {
        const json query = standin->requests("*/worker_jobs").back()["query"];
        for (const auto& pair : query)
            if (pair[0] == "dedupe_key.in") return pair[1].get<std::string>();
        return std::string();
    };
    std::vector<std::string> firsts;
    for (int batch = 0; batch < 3; ++batch) {
        // Time must move on so that renewed items sort behind the rest. The first batch takes m000
        // to m099 and the second m100 to m199. The third takes the 50 left, m200 to m249, and
        // fills up with 50 already renewed in the first, so it too asks for 100 keys, hence 99
        // commas.
        now += std::chrono::seconds(1);
        ASSERT_TRUE(refresh_tidy_group_batch(state, context, "j1", clock));
        const std::string keys = asked();
        EXPECT_EQ(std::count(keys.begin(), keys.end(), ','), 99) << batch;
        firsts.push_back(keys.substr(0, keys.find(',')));
    }
    EXPECT_EQ(firsts, (std::vector<std::string>{"work-claim:m000", "work-claim:m100", "work-claim:m200"}));

    // Two refreshes at once: each item leaves pending once, and stays as the first writer left it.
    standin->control("PATCH", "rows/worker_jobs?status.eq=queued", {{"status", "completed"}});
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { (void)refresh_tidy_group_batch(state, context, "j1", clock); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(local_text("SELECT count(*) FROM mail_tidy_group_items WHERE status = 'completed'"), "100");
}

TEST_F(TidyGroupProgress, TheViewSummarisesTheItemsAfterOneBatch) {
    TidyJob job;
    job.id = "j1";
    job.state = "done";
    job.counters = default_tidy_counters();
    put_job("j1", "done", "2026-12-01T00:00:00.000Z");
    const std::size_t before = queue_reads();
    EXPECT_TRUE(tidy_job_view_with_progress(state, context, job)["groupProgress"].is_null());
    EXPECT_EQ(queue_reads(), before);

    put_item("j1", "b-pending", "pending", queue("b-pending", "queued"));
    put_item("j1", "a-completed", "completed");
    put_item("j1", "c-failed", "failed");
    set_desktop_screening(false);
    const json progress = tidy_job_view_with_progress(state, context, job)["groupProgress"];
    EXPECT_EQ(progress, (json{{"backgroundEnabled", false}, {"cancelled", 0}, {"completed", 1},
                              {"failed", 1}, {"failedIds", {"c-failed"}}, {"pending", 1},
                              {"refreshed", true}, {"settled", false}, {"total", 3}}));

    standin->fault({{"path", "*/worker_jobs"}, {"hang", true}, {"times", 1}});
    // The counts come from the local table, so a queue that does not answer only turns refreshed
    // to false. The short limits of this client make the hanging request end soon.
    RequestContext quick = context;
    quick.tables = new_table_client(standin->table_base(),
                                    {std::chrono::milliseconds(500), std::chrono::seconds(2), 8, 10});
    const json offline = tidy_job_view_with_progress(state, quick, job)["groupProgress"];
    EXPECT_EQ(offline["refreshed"], false);
    EXPECT_EQ(offline["pending"], 1);
    EXPECT_EQ(offline["total"], 3);

    // The desktop's own switch wins over the server's (off here); unset, the server's counts.
    set_desktop_screening(true);
    EXPECT_TRUE(tidy_background_enabled(state));
    set_desktop_screening(std::nullopt);
    EXPECT_FALSE(tidy_background_enabled(state));
}

// SetUp calls account() virtually, so the server's switch is already on in the shell when the
// request context is made.
class ServerScreeningTidy : public TidyGroupProgress {
protected:
    json account() const override {
        json shell = shell_account(role());
        shell["desktopScreening"] = true;
        return shell;
    }
};

TEST_F(ServerScreeningTidy, UnsetTheBackgroundFollowsTheServersSwitch) {
    set_desktop_screening(std::nullopt);
    EXPECT_TRUE(tidy_background_enabled(state));
    set_desktop_screening(false);
    EXPECT_FALSE(tidy_background_enabled(state));
}

TEST_F(TidyGroupProgress, SevenHundredFailedItemsShowTheFirstFiveHundred) {
    put_job("j1", "done", "2026-12-01T00:00:00.000Z");
    std::string values;
    for (int i = 0; i < 700; ++i)
        values += fmt::format("{}('j1', 'f{:03}', 'failed', '2026-12-01T00:00:00.000Z', 'x')",
                              i ? ", " : "", i);
    local("INSERT INTO mail_tidy_group_items (job_id, email_id, status, created_at, updated_at) VALUES " +
          values);
    TidyJob job;
    job.id = "j1";
    job.state = "done";
    const json progress = tidy_job_view_with_progress(state, context, job)["groupProgress"];
    // The count covers all 700 items while the list stops at 500, ending with f499. Failed counts
    // as settled, because nothing is pending.
    EXPECT_EQ(progress["failed"], 700);
    ASSERT_EQ(progress["failedIds"].size(), 500u);
    EXPECT_EQ(progress["failedIds"][499], "f499");
    EXPECT_EQ(progress["settled"], true);
}

TEST_F(TidyGroupProgress, TheSettleCheckAndTheRoundsRefresh) {
    EXPECT_FALSE(find_tidy_job_with_pending_group(state, team_id));
    EXPECT_TRUE(ensure_tidy_group_settled(state, context));
    put_job("old", "done", "2026-12-01T00:00:00.000Z");
    put_job("new", "cancelled", "2026-12-02T00:00:00.000Z");
    // m1 could be settled at once, m2 could not. The settle check looks at the newest job with
    // pending items, which is new, even though it is cancelled. Since m2 is running it refuses,
    // and m1 in the older job is left alone.
    put_item("old", "m1", "pending", queue("m1", "completed"));
    put_item("new", "m2", "pending", queue("m2", "running"));
    EXPECT_EQ(find_tidy_job_with_pending_group(state, team_id), "new");
    auto refused = ensure_tidy_group_settled(state, context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 409);
    EXPECT_EQ(refused.error().message, "上一次整理排给后台的“归到一起”还没处理完，请等它完成后再开始");

    standin->control("PATCH", "rows/worker_jobs?dedupe_key.eq=work-claim:m2", {{"status", "completed"}});
    refresh_tidy_group_progress(state);
    EXPECT_EQ(item("m2"), "completed|-");
    EXPECT_EQ(item("m1"), "pending|-");  // the older job waits for a later round
    // With m2 done, old is the one job with pending items. The check refreshes it before deciding,
    // finds m1 completed in the queue and lets the caller go on.
    EXPECT_TRUE(ensure_tidy_group_settled(state, context));
    EXPECT_EQ(item("m1"), "completed|-");

    test_support::LogCapture log;
    put_item("new", "m3", "pending");
    standin->fault({{"path", "*/worker_jobs"}, {"status", 500}, {"times", 1}});
    refresh_tidy_group_progress(state);
    EXPECT_TRUE(log.contains("[TIDY] 查归到一起的后台进度没成：corvane 服务出错了，请稍后再试"));
}

TEST_F(TidyGroupProgress, RetryRecordsOneJobOverTheFailedMailsAndTheFailedItems) {
    struct Refusal {
        const char* name;
        std::function<void()> arrange;
        int status;
        std::string message;
    };
    // Each case builds on the rows the earlier ones left, so the order matters: a job without
    // failures, then a paused job, then that job cancelled with a pending item, and last the same
    // item failed with the app switched off.
    const Refusal refusals[] = {
        {"no job", [] {}, 409, "还没有整理过"},
        {"no failures", [&] { put_job("clean", "done", "2026-12-01T00:00:00.000Z"); }, 409, "没有失败的邮件"},
        {"active job", [&] { put_job("open", "paused", "2026-12-02T00:00:00.000Z"); }, 409,
         "已经有一个整理任务在进行，请先看当前任务"},
        {"pending grouping",
         [&] {
             local("UPDATE mail_tidy_jobs SET state = 'cancelled' WHERE id = 'open'");
             put_item("open", "q1", "pending", queue("q1", "queued"));
         },
         409, "上一次整理排给后台的“归到一起”还没处理完，请等它完成后再开始"},
        {"smart inbox off",
         [&] {
             // Marking q1 failed settles the grouping and gives the retry something to work on, so
             // the app switch is what is left to refuse.
             local("UPDATE mail_tidy_group_items SET status = 'failed' WHERE email_id = 'q1'");
             standin->control("PATCH", "rows/organization_app_purchases?app_id.eq=smart-inbox",
                              {{"enabled", false}});
         },
         403, "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        r.arrange();
        const auto answer = call("POST", "mail-tidy/retry-failed");
        EXPECT_EQ(answer.status, r.status) << answer.raw.body;
        EXPECT_EQ(answer.body["error"], r.message);
        EXPECT_EQ(local_text("SELECT count(*) FROM mail_tidy_jobs WHERE phase = 'retry'"), "0");
    }
}

TEST_F(TidyGroupProgress, RetryOfTheABCExample) {
    // The failed lists are joined without duplicates: a and b from the job, c and b from the
    // items, giving a, b, c and total 3. c failed only at grouping and goes to groupOnlyIds; b is
    // in both lists and does not. The completed z stays out. changed holds the text 5, not a
    // number, so retryChanged comes out as 0.
    put_job("src", "done", "2026-12-01T00:00:00.000Z", "[\"a\",\"b\"]", "{\"changed\":\"5\"}");
    put_item("src", "c", "failed");
    put_item("src", "b", "failed");
    put_item("src", "z", "completed");
    (void)state.process_wake->wait_for(std::chrono::seconds(0));

    // A reader polling the table never sees the new job outside phase "retry".
    std::atomic<bool> stop{false}, other{false};
    std::thread poller([&] {
        while (!stop) {
            // A connection of its own sees just what is committed, so a job inserted under another
            // phase and changed in a second commit could be caught here.
            auto db = open_database(*state.db_path);
            if (!db) continue;
            auto stmt = db->prepare("SELECT phase FROM mail_tidy_jobs WHERE id != 'src'");
            if (!stmt) continue;
            for (;;) {
                auto step = stmt->step();
                if (!step || *step != Stmt::Step::row) break;
                if (stmt->column_text(0) != "retry") other = true;
            }
        }
    });
    const auto answer = call("POST", "mail-tidy/retry-failed");
    // The poller is ended before the ASSERT that follows: returning early with a joinable
    // std::thread would call std::terminate.
    stop = true;
    poller.join();
    EXPECT_FALSE(other.load());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // The zero-second wait before the poller used up a wake left from set-up, so a wake found now
    // comes from the retry.
    EXPECT_TRUE(state.process_wake->wait_for(std::chrono::seconds(0)));

    const json job = answer.body["job"];
    EXPECT_EQ(job["phase"], "retry");
    EXPECT_EQ(job["state"], "running");
    EXPECT_EQ(job["total"], 3);
    EXPECT_EQ(job["steps"], json({"relabel", "group"}));
    EXPECT_EQ(job["range"]["untaggedOnly"], true);
    EXPECT_EQ(job["failedCount"], 3);
    EXPECT_EQ(job["counters"]["emails"], 3);
    EXPECT_EQ(job["counters"]["retryFailed"], 3);
    EXPECT_EQ(job["counters"]["retryChanged"], 0);
    EXPECT_EQ(job["counters"]["retryProcessed"], 12);
    EXPECT_FALSE(job["counters"].contains("groupOnlyIds"));
    auto stored = load_active_tidy_job(state, team_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->failed_ids, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(stored->counters["groupOnlyIds"], json({"c"}));
}

TEST_F(TidyGroupProgress, ARetryWhoseRecordingFailsAnswers500AndLeavesNoJob) {
    put_job("src", "done", "2026-12-01T00:00:00.000Z", "[\"a\"]", "{\"changed\":4}");
    // The source job has to be written before this trigger, which aborts every later insert into
    // the table. SQLite's own message ends up in the answer, the table keeps src alone, and with
    // no new job there is nothing to wake the process for.
    local("CREATE TRIGGER no_retry BEFORE INSERT ON mail_tidy_jobs BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const auto answer = call("POST", "mail-tidy/retry-failed");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body["error"], "记整理任务失败：disk full");
    EXPECT_EQ(local_text("SELECT count(*) FROM mail_tidy_jobs"), "1");
    EXPECT_FALSE(state.process_wake->wait_for(std::chrono::seconds(0)));
}

class MemberTidyProgress : public TidyGroupProgress {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(MemberTidyProgress, AMemberCannotRetry) {
    // There is a failed mail to retry, so the 403 comes from the role and not from an empty list.
    put_job("src", "done", "2026-12-01T00:00:00.000Z", "[\"a\"]");
    const auto answer = call("POST", "mail-tidy/retry-failed");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(retry_failed_tidy_items(state).form.index(), 1u);
    EXPECT_EQ(std::get<ApiError>(retry_failed_tidy_items(state).form).message, "只有团队管理者可以整理邮件");
}

}  // namespace
}  // namespace corvane

/*
 * Runs the mailbox sync loop, the mail processing loop and single rounds of both against a
 * temporary database, an in-memory credential store and a fake shell. The fixture supplies hooks
 * that replace the refresh, the mailbox sync and the watchers, plus a wait that returns at once,
 * so a loop ends after a chosen number of rounds. Sync hooks can run on several threads, so they
 * record results in atomics and in vectors guarded by one mutex. The tests then compare those
 * records, the captured log, the shell's calls and the wake signal through which a sync round
 * starts the processing loop.
 */
#include "app/background_services.h"
#include "mail/sync_supervisor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/app_state.h"
#include "app/migrations.h"
#include "session/credential_store.h"
#include "session/session_store.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

MailAccountRow sync_supervisor_row(std::string id, std::string status = "connected",
                                   std::optional<std::string> password = "pw",
                                   nlohmann::json json_settings = nlohmann::json()) {
    // Only a JSON null is replaced by the complete settings. An empty object is not null, so
    // passing `nlohmann::json::object()` keeps the settings empty and gives an account that a
    // round skips.
    if (json_settings.is_null()) {
        json_settings = {
            {"host", "imap.corvane.test"},     {"port", 993},     {"secure", true},
            {"smtpHost", "smtp.corvane.test"}, {"smtpPort", 465}, {"smtpSecurity", "tls"}};
    }
    return MailAccountRow{id, id + "@corvane.test", std::move(status), std::move(password),
                          std::move(json_settings)};
}

class Loops : public ::testing::Test {
protected:
    void SetUp() override {
        auto migrated = run_migrations(dir.path() / "quillnest.db");
        // A fatal failure in SetUp keeps the test body from running, and it returns before the
        // result is dereferenced below.
        ASSERT_TRUE(migrated);
        state.db_path = std::make_shared<const std::filesystem::path>(*migrated);
        state.sync_wake = std::make_shared<WakeSignal>();
        state.process_wake = std::make_shared<WakeSignal>();
        state.blocking_pool = std::make_shared<WorkerPool>("loops-test", 2);
        state.access.session = load_session("https://gw.corvane.test/workflow/t",
                                            std::make_shared<MemoryCredentialStore>());
        // The state borrows this pointer. `shell` is declared before `state`, so it is destroyed
        // after it, and so is the folder that holds the database.
        state.shell = &shell;
    }
    void sign_in() {
        store_session(*state.access.session,
                      Tokens{"me@corvane.test", "access", 4'000'000'000, "refresh"});
    }

    // A wait that never sleeps: it records each period asked for and ends the loop after `n`.
    SupervisorWait counted_wait(std::size_t n) {
        SupervisorWait wait;
        wait.wait = [this, n](WakeSignal&, std::chrono::milliseconds period) {
            std::lock_guard guard(lock);
            periods.push_back(period);
            // With n = 3 the calls return true, true, false, and the refused wait is recorded as
            // well. The count is the size of `periods`, which belongs to the fixture, so a second
            // counted wait in the same test would go on from the first one's total.
            return periods.size() < n;
        };
        return wait;
    }

    // The hooks capture the fixture and read `rows`, `throwing` and `gather` when they are called,
    // so a test may set these after building the hooks. A test that assigns its own `sync_mailbox`
    // loses the recording done here.
    SyncRoundHooks recording_hooks() {
        SyncRoundHooks hooks;
        hooks.refresh = [this](const MailContext&) -> ApiResult<std::vector<MailAccountRow>> {
            ++refreshes;
            state.mail_accounts->set_mail_accounts("key", rows);
            return rows;
        };
        hooks.sync_mailbox = [this](const MailContext&, const MailAccount& account) -> std::size_t {
            // Raises the recorded peak without a lock. A failed exchange reloads `seen`: with now
            // = 3 and seen = 2, another thread storing 4 first makes seen = 4 and ends the loop,
            // so the peak cannot go down.
            const int now = ++running;
            int seen = max_running.load();
            while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
            }
            {
                // The first `gather` calls hold until that many run at once: a sleep of a few
                // milliseconds let a slow thread start miss the others on a loaded machine.
                std::unique_lock hold(lock);
                // With gather = 4, calls one to three wait and the fourth releases them; calls
                // five and six pass straight through. With the default 0 no call waits. The time
                // limit turns too few parallel calls into a failed expectation instead of a hang.
                if (++started <= gather) {
                    gathered.notify_all();
                    gathered.wait_for(hold, 60s, [this] { return started >= gather; });
                }
            }
            {
                std::lock_guard guard(lock);
                synced.push_back(account.id);
            }
            // Both the record in `synced` and this decrement come before the throw, so a failing
            // mailbox still counts as attempted and does not inflate `running` for the calls after
            // it.
            --running;
            if (account.id == throwing) throw std::runtime_error("boom");
            return 0;
        };
        hooks.reconcile_watchers = [this](const std::shared_ptr<WakeSignal>&,
                                          const std::vector<MailAccount>& accounts) {
            // The list is replaced, not extended, so after a round `watched` holds exactly the
            // accounts of the last call, and an empty account list leaves it empty.
            std::lock_guard guard(lock);
            watched.clear();
            for (const auto& a : accounts) watched.push_back(a.id);
        };
        hooks.stop_watchers = [this] { ++stops; };
        return hooks;
    }

    test_support::TempDir dir;
    test_support::FakeShell shell;
    AppState state;
    std::mutex lock;
    std::condition_variable gathered;
    int gather = 0;   // how many sync calls must run together before any of them ends
    int started = 0;
    std::vector<std::chrono::milliseconds> periods;
    std::vector<MailAccountRow> rows;
    std::vector<std::string> synced, watched;
    std::string throwing;
    std::atomic<int> refreshes{0}, stops{0}, running{0}, max_running{0};
};

TEST_F(Loops, SignedOutRoundOnlySweepsAndStopsWatchersAndTheLoopWaits180Seconds) {
    auto hooks = recording_hooks();
    run_sync_supervisor(mail_context(state), counted_wait(3), hooks);
    EXPECT_EQ(stops.load(), 3);  // a round first, then one after every wait
    EXPECT_EQ(refreshes.load(), 0);
    EXPECT_EQ(periods, std::vector<std::chrono::milliseconds>(3, 180s));
    // A zero wait polls for a stored permit without blocking; false shows that the signed-out
    // rounds did not wake the processing loop.
    EXPECT_FALSE(state.process_wake->wait_for(0ms));
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(Loops, RoundSyncsUsableMailboxesOnAtMostFourWorkersAndTellsThePage) {
    test_support::LogCapture logs;
    sign_in();
    for (int i = 1; i <= 6; ++i) rows.push_back(sync_supervisor_row(fmt::format("m{}", i)));
    rows.push_back(sync_supervisor_row("paused", "paused"));
    // This row lacks both a password and settings, and the expected log line names the password,
    // so the password check decides the message. The next row has a password and reaches the
    // message about incomplete settings.
    rows.push_back(
        sync_supervisor_row("nopw", "connected", std::nullopt, nlohmann::json::object()));
    rows.push_back(sync_supervisor_row("broken", "connected", "pw", nlohmann::json::object()));
    throwing = "m2";
    gather = 4;
    run_sync_round(mail_context(state), recording_hooks());

    // Workers finish in no fixed order, so the ids are compared sorted. A multiset keeps
    // duplicates, which a plain set would hide if a mailbox were synced twice.
    std::multiset<std::string> once(synced.begin(), synced.end());
    EXPECT_EQ(once, (std::multiset<std::string>{"m1", "m2", "m3", "m4", "m5", "m6"}));
    // The gathering in the hook forces the count up to four, and the two remaining mailboxes would
    // push it higher if the round had no limit.
    EXPECT_EQ(max_running.load(), 4);
    // The watchers get the usable accounts in row order, including m2, whose sync threw: a failed
    // sync does not cost an account its watcher.
    EXPECT_EQ(watched, (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6"}));
    EXPECT_TRUE(logs.contains("[SYNC] 同步 m2@corvane.test 时异常中断，下一轮重试"));
    EXPECT_TRUE(logs.contains(
        "[SYNC] 跳过 nopw@corvane.test：服务端没有可用的邮箱密码，请在邮箱页重新填写"));
    EXPECT_TRUE(
        logs.contains("[SYNC] 跳过 broken@corvane.test：broken@corvane.test "
                      "的服务器设置不完整，请在“邮箱管理”里重新连接"));
    // The hook reports 0 stored messages for the mailboxes that finish, so the inbox event is
    // absent here.
    EXPECT_EQ(shell.calls(),
              std::vector<std::string>{R"(emit corvane:mailboxes-changed {"source":"sync"})"});
    EXPECT_TRUE(state.process_wake->wait_for(0ms));
}

TEST_F(Loops, ARoundThatStoredNewMailTellsTheInboxToo) {
    sign_in();
    rows = {sync_supervisor_row("m1"), sync_supervisor_row("m2")};
    auto hooks = recording_hooks();
    // One mailbox with a non-zero count is enough for the second event, which follows the mailbox
    // event and is sent once for the round.
    hooks.sync_mailbox = [](const MailContext&, const MailAccount& account) -> std::size_t {
        return account.id == "m2" ? 3 : 0;
    };
    run_sync_round(mail_context(state), hooks);
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{
                  R"(emit corvane:mailboxes-changed {"source":"sync"})",
                  R"(emit corvane:changed {"inbox":true,"notifications":false,"works":false})"}));
}

TEST_F(Loops, RoundWithoutMailboxesOrWithAFailedRefresh) {
    test_support::LogCapture logs;
    sign_in();
    // No rows: nothing synced, every watcher stopped, no event, the processing loop still woken.
    watched = {"stale"};
    run_sync_round(mail_context(state), recording_hooks());
    EXPECT_TRUE(watched.empty());
    EXPECT_TRUE(shell.calls().empty());
    // This check also takes the permit. If it stayed stored, the last expectation of this test
    // could not tell whether the failed round had woken the processing loop.
    EXPECT_TRUE(state.process_wake->wait_for(0ms));

    // A failed refresh ends the round after its line: no event and no wake-up.
    auto hooks = recording_hooks();
    hooks.refresh = [](const MailContext&) -> ApiResult<std::vector<MailAccountRow>> {
        return refuse(api_error_with_status(409, "已切换空间，稍后重新同步"));
    };
    shell.fail_emit = true;
    run_sync_round(mail_context(state), hooks);
    EXPECT_TRUE(logs.contains("[SYNC] 取服务端邮箱失败：已切换空间，稍后重新同步"));
    EXPECT_FALSE(state.process_wake->wait_for(0ms));
}

// Traced: round one stores a permit, the first wait takes it and returns true, round two sends no
// wake-up, and the second wait finds nothing and ends the loop. That makes two refreshes, not
// four.
TEST_F(Loops, WakeUpsDuringARoundGiveExactlyOneMoreRound) {
    sign_in();
    // Three wake-ups while the first round runs; the real wait, with a period long enough that
    // only a stored permit can end it before the test's own stop.
    auto hooks = recording_hooks();
    rows = {sync_supervisor_row("m1")};
    hooks.sync_mailbox = [&](const MailContext&, const MailAccount&) -> std::size_t {
        // The refresh hook has already counted the current round, so 1 means the first. Without
        // this condition round two would store a new permit and the second wait would not block.
        if (refreshes.load() == 1) {
            for (int i = 0; i < 3; ++i) state.sync_wake->notify();
        }
        return 0;
    };
    std::atomic<int> waits{0};
    SupervisorWait wait;
    wait.period = 3600s;
    wait.wait = [&](WakeSignal& signal, std::chrono::milliseconds period) {
        if (++waits == 2) {
            // The second wait must block: no permit is left over from the three wake-ups.
            EXPECT_FALSE(signal.wait_for(50ms));
            return false;
        }
        return signal.wait_for(period);
    };
    run_sync_supervisor(mail_context(state), wait, hooks);
    EXPECT_EQ(refreshes.load(), 2);
}

TEST_F(Loops, ProcessingBacklogRunsAgainAtOnceAndEachStepIsGuarded) {
    test_support::LogCapture logs;
    sign_in();
    state.mail_accounts->set_mail_accounts(
        "key",
        {sync_supervisor_row("a"), sync_supervisor_row("paused", "paused"),
         sync_supervisor_row("broken", "connected", "pw", {{"x", 1}}), sync_supervisor_row("b")});
    std::vector<std::string> order;
    // The post-decrement makes screening return true, true, false (2, 1 and 0 compared with 0),
    // which gives three rounds of six steps, the 18 entries expected below.
    int backlogs = 2;
    ProcessingSteps steps;
    steps.attachments = [&](const MailContext&, const std::vector<std::string>& ids) {
        // The paused account and the one with incomplete settings are filtered out before the
        // steps see the ids.
        EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
        order.push_back("attachments");
        // Thrown in all three rounds; the later steps still appear in `order`, which shows that
        // the exception stays inside its own step.
        throw std::runtime_error("bad pdf");
    };
    steps.screening = [&](const MailContext&, const std::vector<std::string>&) {
        order.push_back("screening");
        return backlogs-- > 0;
    };
    steps.reclassify = [&](const MailContext&) { order.push_back("reclassify"); };
    steps.tidy = [&](const MailContext&) { order.push_back("tidy"); };
    steps.work_jobs = [&](const MailContext&, const std::vector<std::string>&) {
        order.push_back("work");
    };
    steps.tidy_progress = [&](const MailContext&) { order.push_back("progress"); };
    run_processing_supervisor(mail_context(state), counted_wait(1), steps);

    // Two backlog rounds back to back, then the round without backlog waits once.
    EXPECT_EQ(order.size(), 18u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6),
              (std::vector<std::string>{"attachments", "screening", "reclassify", "tidy", "work",
                                        "progress"}));
    EXPECT_EQ(periods, std::vector<std::chrono::milliseconds>{180s});
    EXPECT_TRUE(logs.contains("[附件] 附件识别异常中断，下一轮重试"));
}

// Screening claims a backlog whenever it runs. A false result with `screened` at 0 therefore means
// the signed-out round stopped before that step.
TEST_F(Loops, ProcessingRoundSignedOutDoesNothingAndACrashedRoundIsNotRepeatedAtOnce) {
    test_support::LogCapture logs;
    ProcessingSteps steps = mail_processing_steps(state);
    int screened = 0;
    steps.screening = [&](const MailContext&, const std::vector<std::string>&) {
        ++screened;
        return true;
    };
    EXPECT_FALSE(run_processing_round(mail_context(state), steps));
    EXPECT_EQ(screened, 0);

    // A round that throws outside the step guards (the registry is gone) is logged and waited.
    sign_in();
    // Copied after signing in, so the round gets past the session check and fails on the missing
    // registry. Only the copy's pointer is cleared; `state` keeps its own.
    AppState broken = state;
    broken.mail_accounts = nullptr;
    run_processing_supervisor(mail_context(broken), counted_wait(1), steps);
    // One recorded period means the crashed round went to the wait and was not treated as a
    // backlog, which would have started another round without waiting.
    EXPECT_EQ(periods.size(), 1u);
    EXPECT_TRUE(logs.contains("[SYNC] 处理线程异常退出："));
}

}  // namespace
}  // namespace corvane

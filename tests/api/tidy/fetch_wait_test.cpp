// The fetch and wait steps of a tidy job: the fetch cursor's forms, backfill batches from a real
// Dovecot registered with the stand-in (a failing mailbox, a changed UID validity, the counters'
// caps and rules, the remote counts forgotten after new mail), and the wait check against the
// stand-in's mail table with an injected clock and sleeper.
#include "api/tidy/fetch_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/tidy/estimate.h"
#include "api/tidy/fetch_cursor.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

TEST(TidyFetchCursor, EveryFormReadsAsTheStepExpects) {
    struct Case {
        const char* text;
        std::optional<TidyFetchCursor> expected;
    };
    const Case cases[] = {
        {"mb:0:", TidyFetchCursor{"mb", 0, std::nullopt}},
        {"mb:17:42", TidyFetchCursor{"mb", 17, 42}},
        {"mb:+5:+7", TidyFetchCursor{"mb", 5, 7}},
        {"mb:4294967295:4294967295", TidyFetchCursor{"mb", 4294967295u, 4294967295u}},
        {"mb:3:4294967296", TidyFetchCursor{"mb", 3, std::nullopt}},  // validity unreadable: none
        {"mb:3:x", TidyFetchCursor{"mb", 3, std::nullopt}},
        {"mb:3", TidyFetchCursor{"mb", 3, std::nullopt}},
        {"mb:4294967296:1", std::nullopt},  // the UID overflows: begin again
        {"mb::1", std::nullopt},
        {"mb:+:1", std::nullopt},
        {"mb:-1:1", std::nullopt},
        {"mb: 1:1", std::nullopt},
        {"mb", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = parse_tidy_fetch_cursor(c.text);
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (!read) continue;
        EXPECT_EQ(read->mailbox_id, c.expected->mailbox_id);
        EXPECT_EQ(read->uid, c.expected->uid);
        EXPECT_EQ(read->uid_validity, c.expected->uid_validity);
        // Written again, it reads back the same.
        const auto again = parse_tidy_fetch_cursor(format_tidy_fetch_cursor(*read));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->uid, read->uid);
        EXPECT_EQ(again->uid_validity, read->uid_validity);
    }
}

class TidyStepsWorld : public test_support::EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        EmailWorld::SetUp();
        job.id = "job-1";
        job.steps = {"relabel"};
        job.phase = "fetch";
        job.counters = default_tidy_counters();
    }

    std::int64_t counter(const char* key) { return job.counters.value(key, json(0)).get<std::int64_t>(); }

    TidyJob job;
};

// Three mailboxes on one Dovecot, in id order: two with older mail, one between them whose
// password the server refuses.
class TidyFetch : public TidyStepsWorld {
protected:
    void SetUp() override {
        TidyStepsWorld::SetUp();
        dovecot = std::make_unique<testing::DovecotFixture>(std::vector<testing::DovecotUser>{
            {"a@corvane.test", kPasswordA}, {"b@corvane.test", "right-pw-b"}, {"c@corvane.test", kPasswordC}});
        dovecot->deliver_to_maildir("a@corvane.test", {note("a", 1), note("a", 2)}, 1'760'000'000);
        dovecot->deliver_to_maildir("c@corvane.test", {note("c", 1)}, 1'760'000'000);
        state.mail_accounts->set_mail_accounts(
            "key", {entry("mb-a", "a@corvane.test", kPasswordA), entry("mb-b", "b@corvane.test", kWrongB),
                    entry("mb-c", "c@corvane.test", kPasswordC)});
        for (const char* id : {"mb-a", "mb-b", "mb-c"})
            local(fmt::format("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                              "VALUES ('{}', '{}@corvane.test', 't', 't')", id, id));
    }

    static constexpr const char* kPasswordA = "secret-pw-a";
    static constexpr const char* kWrongB = "wrong-pw-b";
    static constexpr const char* kPasswordC = "secret-pw-c";

    static std::string note(const std::string& box, int n) {
        return fmt::format(
            "From: Sender <s{1}@corvane.test>\r\nTo: {0}@corvane.test\r\nSubject: Old {0} {1}\r\n"
            "Message-ID: <old-{0}-{1}@corvane.test>\r\n\r\nBody {1}.\r\n", box, n);
    }

    MailAccountRow entry(const std::string& id, const std::string& email, const std::string& password) {
        return MailAccountRow{id, email, "active", password,
                              json{{"host", "imap.corvane.test"}, {"port", dovecot->imaps_port()},
                                   {"secure", true}, {"smtpHost", "smtp.corvane.test"},
                                   {"smtpPort", 465}, {"smtpSecurity", "tls"}}};
    }

    ApiResult<TidyRunOutcome> fetch() { return run_tidy_fetch_step(state, context(), job); }

    // The UIDs of one mailbox stored locally, in order.
    std::string stored(const std::string& mailbox) {
        return local_text("SELECT coalesce(group_concat(uid, ','), '') FROM (SELECT uid FROM "
                          "email_messages WHERE mailbox_id = '" + mailbox + "' ORDER BY uid)");
    }

    std::string validity(const std::string& mailbox) {
        return local_text("SELECT uid_validity FROM email_messages WHERE mailbox_id = '" + mailbox + "' LIMIT 1");
    }

    json gateway_mails() { return standin->control("GET", "rows/email_messages"); }

    testing::ScopedNetHooks hooks;
    std::unique_ptr<testing::DovecotFixture> dovecot;
};

TEST_F(TidyFetch, NoUsableMailboxEndsThePhaseAtOnce) {
    state.mail_accounts->set_mail_accounts("key", {});
    auto outcome = fetch();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, TidyRunOutcome::Kind::continued);
    EXPECT_EQ(outcome->count, 0u);
    EXPECT_EQ(job.phase, "relabel");
    EXPECT_EQ(job.counters["totalStale"], true);
    EXPECT_EQ(job.cursor_id, std::nullopt);
}

TEST_F(TidyFetch, TheCursorNamesTheMailboxAndWhereToGoOn) {
    // Learn mailbox a's UID validity with one plain batch.
    ASSERT_TRUE(fetch());
    const std::string uv = validity("mb-a");
    ASSERT_FALSE(uv.empty());
    struct Case {
        std::optional<std::string> cursor;
        std::string box;     // the mailbox fetched from
        std::string stored;  // its UIDs stored afterwards
    };
    const Case cases[] = {
        {std::nullopt, "mb-a", "1,2"},
        {"mb-c:0:", "mb-c", "1"},
        {"mb-a:1:" + uv, "mb-a", "2"},
        {"mb-a:+1:" + uv, "mb-a", "2"},
        {"mb-a:1:" + std::to_string(std::stoul(uv) + 1), "mb-a", "1,2"},  // another UID validity
        {"mb-a:4294967296:" + uv, "mb-a", "1,2"},                          // unreadable UID
        {"mb-c::", "mb-a", "1,2"},                                         // empty UID
        {"mb-0:5:" + uv, "mb-a", "1,2"},  // a mailbox no longer selected: the next one by id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor.value_or("none"));
        local("DELETE FROM email_messages");
        job.phase = "fetch";
        job.cursor_id = c.cursor;
        job.counters = default_tidy_counters();
        auto outcome = fetch();
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(stored(c.box), c.stored);
        EXPECT_EQ(outcome->count, c.stored == "1,2" ? 2u : 1u);
        EXPECT_EQ(counter("fetched"), outcome->count);
        // Each mailbox here ends with its batch: the cursor names the next one.
        EXPECT_EQ(job.cursor_id, c.box == "mb-a" ? std::optional<std::string>("mb-b:0:") : std::nullopt);
    }
}

TEST_F(TidyFetch, AFailingMailboxIsLoggedCountedAndSkipped) {
    test_support::LogCapture log;
    job.cursor_id = "mb-b:0:";
    auto outcome = fetch();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->count, 0u);
    EXPECT_EQ(counter("fetchFailed"), 1);
    EXPECT_EQ(job.cursor_id, "mb-c:0:");
    EXPECT_TRUE(log.contains("[TIDY] 邮箱 mb-b 补收失败，跳过："));

    // The last mailbox ends the phase; with analyze, fetched mail makes the job wait.
    job.steps = {"analyze"};
    outcome = fetch();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(job.phase, "wait");
    EXPECT_FALSE(job.counters.contains("totalStale"));
    EXPECT_EQ(job.counters["fetchedIds"].size(), 1u);
    for (const json& row : gateway_mails()) EXPECT_EQ(row["processing_status"], "pending");
    for (const std::string& line : log.lines())
        for (const char* secret : {kPasswordA, kWrongB, kPasswordC, "right-pw-b"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(TidyFetch, ARelabelOnlyJobRegistersItsMailIgnoredAndGoesStraightToRelabel) {
    job.scope.mailbox_ids = {"mb-a"};
    job.counters["fetchPlanned"] = 40;
    job.counters["fetchTaken"] = 53;
    auto outcome = fetch();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(job.phase, "relabel");
    EXPECT_EQ(job.counters["totalStale"], true);
    EXPECT_EQ(counter("fetched"), 2);
    EXPECT_EQ(counter("fetchTaken"), 55);
    EXPECT_EQ(counter("fetchPlanned"), 55);
    const json mails = gateway_mails();
    ASSERT_EQ(mails.size(), 2u);
    std::vector<std::string> ids;
    for (const json& row : mails) {
        EXPECT_EQ(row["processing_status"], "ignored");
        ids.push_back(row["id"]);
    }
    std::vector<std::string> kept = collect_json_array_strings(job.counters["fetchedIds"]);
    std::sort(ids.begin(), ids.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, ids);  // the local rows carry the gateway's ids
}

TEST_F(TidyFetch, TheFetchedListStopsAtTwentyThousandAndAFailedRegistrationIsOnlyLogged) {
    json many = json::array();
    for (int i = 0; i < 19'999; ++i) many.push_back("f" + std::to_string(i));
    job.counters["fetchedIds"] = many;
    job.scope.mailbox_ids = {"mb-a"};
    standin->fault({{"path", "*/email_messages"}, {"method", "POST"}, {"status", 500}});
    test_support::LogCapture log;
    auto outcome = fetch();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(counter("fetched"), 2);
    EXPECT_EQ(job.counters["fetchedIds"].size(), 20'000u);
    EXPECT_TRUE(log.contains("[TIDY] 邮箱 mb-a 补收的邮件登记失败，同步时会再试："));
    EXPECT_EQ(job.phase, "relabel");
}

TEST_F(TidyFetch, NewMailDropsTheRemoteCountsOfThisDatabase) {
    TidyScope scope;
    scope.mailbox_ids = {"mb-a"};
    job.scope = scope;
    auto clock_now = std::chrono::steady_clock::now();
    const TidyMonotonicClock clock = [&] { return clock_now; };
    EXPECT_EQ(count_remote_unfetched_mails(state, context(), scope, false, false, clock).missing, 2u);
    ASSERT_TRUE(fetch());
    // Cached, the count would still say 2.
    EXPECT_EQ(count_remote_unfetched_mails(state, context(), scope, false, false, clock).missing, 0u);
}

class TidyWait : public TidyStepsWorld {
protected:
    void SetUp() override {
        TidyStepsWorld::SetUp();
        job.steps = {"analyze", "group"};
        job.phase = "wait";
    }

    // `pending` fetched mails still waiting for screening among `total`.
    void fetched(int total, int pending) {
        json ids = json::array();
        for (int i = 0; i < total; ++i)
            ids.push_back(seed_mail({{"processing_status", i < pending ? "pending" : "completed"}}));
        job.counters["fetchedIds"] = ids;
    }

    ApiResult<TidyRunOutcome> check() { return run_tidy_wait_step(context(), job, clock); }

    std::int64_t now = 1'800'000'000;
    std::vector<std::chrono::milliseconds> sleeps;
    TidyWaitClock clock{[this] { return now; }, [this](std::chrono::milliseconds d) { sleeps.push_back(d); }};
};

TEST_F(TidyWait, NothingWaitingEndsThePhaseAndMarksTheTotalStale) {
    fetched(3, 0);
    job.counters["waitAt"] = now - 5;
    auto outcome = check();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, TidyRunOutcome::Kind::continued);
    EXPECT_EQ(job.phase, "analyze");
    EXPECT_EQ(job.counters["totalStale"], true);
    EXPECT_FALSE(job.counters.contains("waitAt"));
    EXPECT_EQ(counter("analyzeWaiting"), 0);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(TidyWait, TenMinutesWithoutChangePauseTheJobAndEveryChangeStartsThemAgain) {
    fetched(150, 120);
    forget_requests();
    struct Step {
        std::int64_t advance;   // seconds on the clock before the check
        int screened;           // more mails screened before the check
        TidyRunOutcome::Kind kind;
        std::int64_t waiting;
    };
    const Step steps[] = {
        {0, 0, TidyRunOutcome::Kind::continued, 120},    // the clock starts
        {599, 0, TidyRunOutcome::Kind::continued, 120},  // not yet
        {1, 1, TidyRunOutcome::Kind::continued, 119},    // a change starts the ten minutes again
        {599, 0, TidyRunOutcome::Kind::continued, 119},
        {1, 0, TidyRunOutcome::Kind::paused, 119},
    };
    const json ids = job.counters["fetchedIds"];
    int screened = 0;
    for (const Step& step : steps) {
        now += step.advance;
        for (int i = 0; i < step.screened; ++i, ++screened)
            standin->control("PATCH", "rows/email_messages?id.eq=" + ids[screened].get<std::string>(),
                             {{"processing_status", "completed"}});
        auto outcome = check();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, step.kind);
        EXPECT_EQ(counter("analyzeWaiting"), step.waiting);
    }
    auto last = check();  // paused again from scratch: waitAt was removed
    EXPECT_EQ(job.phase, "wait");
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(5, 500ms));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, TidyRunOutcome::Kind::continued);

    // The paused check's note, with the count and the ten minutes.
    job.counters["waitAt"] = now - 600;
    job.counters["waitLast"] = 119;
    auto paused = check();
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->note,
              "还有 119 封刚同步到本地的邮件等了 10 分钟没有分析，请检查邮箱是否暂停、AI 初筛是否开启。处理好后点继续，或取消整理");
    EXPECT_FALSE(job.counters.contains("waitAt"));

    // Ids go 100 to a request, at most 200 rows back each.
    const auto reads = requests_to("email_messages", "GET");
    ASSERT_FALSE(reads.empty());
    for (const json& read : reads) {
        EXPECT_EQ(query_value(read, "limit"), "200");
        EXPECT_EQ(query_value(read, "processing_status.in"), "pending,processing");
        EXPECT_EQ(query_value(read, "select"), "id");
    }
    EXPECT_EQ(query_value(reads[0], "id.in").size(), 100u * 36 + 99);
    EXPECT_EQ(query_value(reads[1], "id.in").size(), 50u * 36 + 49);
}

TEST_F(TidyWait, AGatewayFailureFailsTheCheck) {
    fetched(2, 2);
    standin->fault({{"path", "*/email_messages"}, {"status", 500}});
    auto outcome = check();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().status, 502);
    EXPECT_TRUE(sleeps.empty());
}

}  // namespace
}  // namespace corvane

// The remote count against a real Dovecot: three mailboxes with older INBOX mail on both sides of
// 30 days (one already stored here), one whose password the server refuses, and a scripted server
// that stalls after its greeting; the earliest date only for all time, the cache and its age on an
// injected clock, and no password in any log line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/tidy/estimate.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/fake_imap_server.h"
#include "fixtures/net_hooks.h"
#include "mail/inbox_backfill.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr long kDay = 86'400;

class TidyRemoteCountOnDovecot : public test_support::EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        EmailWorld::SetUp();
        now_epoch = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        dovecot = std::make_unique<testing::DovecotFixture>(
            std::vector<testing::DovecotUser>{{"a@corvane.test", "pw-alpha-1"},
                                              {"b@corvane.test", "pw-bravo-2"},
                                              {"c@corvane.test", "pw-charlie-3"},
                                              {"d@corvane.test", "pw-delta-4"}},
            std::chrono::seconds(900), warm_processes());
        // a: two older than 30 days and one within; b: one each side, all stored here below;
        // c: one far back; d: refused.
        dovecot->deliver_to_maildir("a@corvane.test", {note("a", 1), note("a", 2)}, now_epoch - 40 * kDay);
        dovecot->deliver_to_maildir("a@corvane.test", {note("a", 3)}, now_epoch - 10 * kDay);
        dovecot->deliver_to_maildir("b@corvane.test", {note("b", 1)}, now_epoch - 60 * kDay);
        dovecot->deliver_to_maildir("b@corvane.test", {note("b", 2)}, now_epoch - 5 * kDay);
        dovecot->deliver_to_maildir("c@corvane.test", {note("c", 1)}, now_epoch - 100 * kDay);
        rows = {entry("mb-a", "a@corvane.test", "pw-alpha-1"), entry("mb-b", "b@corvane.test", "pw-bravo-2"),
                entry("mb-c", "c@corvane.test", "pw-charlie-3"), entry("mb-d", "d@corvane.test", "pw-wrong-9")};
        state.mail_accounts->set_mail_accounts("key", rows);
        for (const char* id : {"mb-a", "mb-b", "mb-c", "mb-d"})
            local(fmt::format("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                              "VALUES ('{}', '{}@corvane.test', 't', 't')", id, id));
        auto stored = store_backfilled_messages(*state.db_path, account("mb-b", "b@corvane.test", "pw-bravo-2"),
                                                std::nullopt, {}, 60s);
        ASSERT_TRUE(stored) << stored.error().full_text();
        ASSERT_EQ(stored->inserted, 2u);
    }

    virtual int warm_processes() const { return 0; }

    static std::string note(const std::string& box, int n) {
        return fmt::format("From: s@corvane.test\r\nTo: {0}@corvane.test\r\nSubject: Old {0} {1}\r\n"
                           "Message-ID: <rc-{0}-{1}@corvane.test>\r\n\r\nBody.\r\n", box, n);
    }
    json settings(std::uint16_t port) const {
        return json{{"host", "imap.corvane.test"}, {"port", port}, {"secure", true},
                    {"smtpHost", "smtp.corvane.test"}, {"smtpPort", 465}, {"smtpSecurity", "tls"}};
    }
    MailAccountRow entry(const std::string& id, const std::string& email, const std::string& password) const {
        return MailAccountRow{id, email, "active", password, settings(dovecot->imaps_port())};
    }
    MailAccount account(const std::string& id, const std::string& email, const std::string& password) const {
        return MailAccount{id, email,
                           ServerSettings{"imap.corvane.test", dovecot->imaps_port(), true, "smtp.corvane.test", 465,
                                          SmtpSecurity::tls},
                           password};
    }

    std::size_t logins() const {
        const std::string log = dovecot->log();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find("Login: user=", at)) != std::string::npos; ++at) ++n;
        return n;
    }

    long now_epoch = 0;
    testing::ScopedNetHooks hooks;
    std::unique_ptr<testing::DovecotFixture> dovecot;
    std::vector<MailAccountRow> rows;
};

TEST_F(TidyRemoteCountOnDovecot, TheRangeDecidesWhatCountsAndTheEarliestDateComesOnlyForAllTime) {
    test_support::LogCapture log;
    auto recent = call("GET", "mail-tidy/remote-count?days=30");
    ASSERT_EQ(recent.status, 200) << recent.raw.body;
    EXPECT_EQ(recent.body, (json{{"missing", 1}, {"unreachable", 1}, {"timedOut", 0}, {"earliest", nullptr}}));

    auto all = call("GET", "mail-tidy/remote-count");
    ASSERT_EQ(all.status, 200) << all.raw.body;
    EXPECT_EQ(all.body["missing"], 4);  // a's three and c's one; b's are stored here
    EXPECT_EQ(all.body["unreachable"], 1);
    EXPECT_EQ(all.body["timedOut"], 0);
    // c's message is the oldest first message of any mailbox that answered.
    const auto earliest = parse_rfc3339(all.body["earliest"].get<std::string>());
    ASSERT_TRUE(earliest);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(earliest->time_since_epoch()).count(),
              now_epoch - 100 * kDay);

    // Only the mailboxes asked for.
    auto one = call("GET", "mail-tidy/remote-count?days=90&mailboxIds=" + std::string("00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(one.body, (json{{"missing", 0}, {"unreachable", 0}, {"timedOut", 0}, {"earliest", nullptr}}));

    std::size_t refused = 0;
    for (const std::string& line : log.lines()) {
        refused += line.starts_with("[TIDY] 查邮箱里还有多少封没收取失败：");
        for (const char* secret : {"pw-alpha-1", "pw-bravo-2", "pw-charlie-3", "pw-delta-4", "pw-wrong-9"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    EXPECT_EQ(refused, 2u);  // once per range: each was counted afresh
    EXPECT_EQ(dovecot->log().find("pw-wrong-9"), std::string::npos);
}

// The server as the six-mailbox benchmark runs it: login and mail processes started ahead and
// reused from one user to the next. Every count still sees only its own mailbox.
class TidyRemoteCountOnWarmDovecot : public TidyRemoteCountOnDovecot {
protected:
    int warm_processes() const override { return 2; }
};

TEST_F(TidyRemoteCountOnWarmDovecot, ReusedServerProcessesCountEachMailboxAlone) {
    const RequestContext context = this->context();
    const struct {
        const char* mailbox;
        std::uint64_t missing;
        std::uint64_t unreachable;
    } cases[] = {{"mb-a", 3, 0}, {"mb-c", 1, 0}, {"mb-b", 0, 0}, {"mb-d", 0, 1}, {"mb-a", 3, 0}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& row : cases) {
            TidyScope scope;
            scope.mailbox_ids = {row.mailbox};
            const RemoteCount count =
                count_remote_unfetched_mails(state, context, scope, true, true);
            EXPECT_EQ(count.missing, row.missing) << row.mailbox << " in round " << round;
            EXPECT_EQ(count.unreachable, row.unreachable) << row.mailbox << " in round " << round;
        }
        const RemoteCount all =
            count_remote_unfetched_mails(state, context, TidyScope{}, true, true);
        EXPECT_EQ(all.missing, 4u);
        EXPECT_EQ(all.unreachable, 1u);
    }
}

TEST_F(TidyRemoteCountOnDovecot, ASecondCountWithinFiveMinutesAsksNoServerAndTheStartsCountAlwaysDoes) {
    const RequestContext context = this->context();
    auto at = std::chrono::steady_clock::now();
    const TidyMonotonicClock clock = [&at] { return at; };
    // Dovecot writes a login line a moment after it answered; the set-up's fetch made one.
    for (int i = 0; i < 250 && logins() < 1; ++i) std::this_thread::sleep_for(20ms);
    const std::size_t setup = logins();
    const RemoteCount first = count_remote_unfetched_mails(state, context, {}, false, false, clock);
    EXPECT_EQ(first.missing, 4u);
    EXPECT_EQ(first.unreachable, 1u);
    for (int i = 0; i < 250 && logins() < setup + 3; ++i) std::this_thread::sleep_for(20ms);
    const std::size_t before = logins();
    EXPECT_EQ(before, setup + 3);  // the refused mailbox logs no login

    at += 299s;
    EXPECT_EQ(count_remote_unfetched_mails(state, context, {}, false, false, clock).missing, 4u);
    std::this_thread::sleep_for(200ms);  // room for a login line that must not come
    EXPECT_EQ(logins(), before);

    EXPECT_EQ(count_remote_unfetched_mails(state, context, {}, false, true, clock).missing, 4u);
    for (int i = 0; i < 250 && logins() < before + 3; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(logins(), before + 3);

    at += 301s;
    EXPECT_EQ(count_remote_unfetched_mails(state, context, {}, false, false, clock).missing, 4u);
    for (int i = 0; i < 250 && logins() < before + 6; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(logins(), before + 6);
}

TEST_F(TidyRemoteCountOnDovecot, AStalledServerTimesOutIsNotCachedAndIsCountedAgain) {
    std::atomic<int> greeted{0};
    testing::FakeImapServer stalled(
        true,
        [&greeted](testing::FakeImapConnection& c) {
            // Greets, then never answers the login: the count's deadline passes first.
            c.send("* OK ready\r\n");
            ++greeted;
            (void)c.read_line();
        },
        2);
    rows.push_back(MailAccountRow{"mb-e", "e@corvane.test", "active", std::string("pw-echo-5"), settings(stalled.port())});
    state.mail_accounts->set_mail_accounts("key", rows);
    TidyScope scope;
    scope.mailbox_ids = {"mb-e"};
    const RequestContext context = this->context();
    // The clock passes the 8 s deadline once it is set: the first reading sets it.
    const auto base = std::chrono::steady_clock::now();
    int calls = 0;
    const TidyMonotonicClock clock = [&] { return base + (++calls > 1 ? 9s : 0s); };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        calls = 0;
        for (int i = 0; i < 500 && greeted < round; ++i) {
            if (i == 0) {
                const RemoteCount late = count_remote_unfetched_mails(state, context, scope, false, false, clock);
                EXPECT_EQ(late.timed_out, 1u);
                EXPECT_EQ(late.unreachable, 1u);
                EXPECT_EQ(late.missing, 0u);
            }
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(greeted, round);  // not cached: the second count asked the server again
    }
}

TEST_F(TidyRemoteCountOnDovecot, TwoRequestsForOneScopeAtOnceShareOneCount) {
    std::mutex lock;
    std::condition_variable changed;
    int greeted = 0;
    bool released = false;
    testing::FakeImapServer held(
        true,
        [&](testing::FakeImapConnection& c) {
            c.send("* OK ready\r\n");
            std::unique_lock hold(lock);
            ++greeted;
            changed.notify_all();
            changed.wait_for(hold, 20s, [&] { return released; });
        },
        2);
    rows.push_back(MailAccountRow{"mb-e", "e@corvane.test", "active", std::string("pw-echo-5"), settings(held.port())});
    state.mail_accounts->set_mail_accounts("key", rows);
    TidyScope scope;
    scope.mailbox_ids = {"mb-e"};
    const RequestContext context = this->context();
    const auto count = [&] { return count_remote_unfetched_mails(state, context, scope, false, false); };

    auto first = std::async(std::launch::async, count);
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, 20s, [&] { return greeted == 1; }));
    }
    auto second = std::async(std::launch::async, count);
    // Room for the second request to reach the cache while the first still counts; one that
    // came later would find the first's answer stored, and the test would prove nothing.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard hold(lock);
        released = true;
    }
    changed.notify_all();
    const RemoteCount a = first.get();
    const RemoteCount b = second.get();
    EXPECT_EQ(a.unreachable, 1u);
    EXPECT_EQ(b.unreachable, 1u);
    EXPECT_EQ(b.timed_out, 0u);
    std::lock_guard hold(lock);
    EXPECT_EQ(greeted, 1);  // a second count would have reached the server once the first let go
}

// The start's own remote count: mail still on the servers is work even with no stored mail to
// tidy, a mailbox that answered with an error is not, and one that never answered in time may
// hold mail, so the start goes on. Mail that will be fetched and then analysed or grouped needs
// the AI cost confirmed; relabelling alone does not.
TEST_F(TidyRemoteCountOnDovecot, TheStartWeighsMailStillOnTheServers) {
    standin->control("POST", "rows/organization_app_purchases",
                     {{"organization_id", organization_id}, {"app_id", "smart-inbox"}, {"enabled", true}});
    standin->control("POST", "rows/email_labels",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "bills"},
                      {"name", "bills"}, {"enabled", true}});
    std::atomic<int> greeted{0};
    testing::FakeImapServer stalled(
        true,
        [&greeted](testing::FakeImapConnection& c) {
            c.send("* OK ready\r\n");
            ++greeted;
            (void)c.read_line();  // the login
            (void)c.read_line();  // nothing comes: gives up after its own 10 s
        },
        1);
    // Its id sorts before every other: the answers are taken in the mailboxes' order.
    const MailAccountRow late{"mb-0", "e@corvane.test", "active", std::string("pw-echo-5"), settings(stalled.port())};
    const auto start = [&](const std::vector<MailAccountRow>& registry, json steps, bool cost) {
        state.mail_accounts->set_mail_accounts("key", registry);
        json body = {{"confirm", true}, {"steps", std::move(steps)}};
        if (cost) body["confirmCost"] = true;
        return call("POST", "mail-tidy", body.dump());
    };
    const auto cancel = [&] { ASSERT_EQ(call("POST", "mail-tidy/cancel").status, 200); };
    constexpr std::string_view kCost = "有邮件要交给 AI 分析，会用 AI 额度，请确认后再开始";
    constexpr std::string_view kNothing = "范围内没有可整理的邮件";

    struct Refusal {
        const char* name;
        std::vector<MailAccountRow> registry;
        json steps;
        bool cost;
        int status;
        std::string_view message;
    };
    const Refusal refusals[] = {
        {"everything stored here", {rows[1]}, {"relabel"}, false, 409, kNothing},
        {"a refused login", {rows[3]}, {"relabel", "analyze"}, true, 409, kNothing},
        {"missing mail to analyse", rows, {"analyze"}, false, 400, kCost},
        {"missing mail to group", rows, {"group"}, false, 400, kCost},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const auto answer = start(r.registry, r.steps, r.cost);
        EXPECT_EQ(answer.status, r.status) << answer.raw.body;
        EXPECT_EQ(answer.body["error"], r.message);
        EXPECT_EQ(local_text("SELECT count(*) FROM mail_tidy_jobs"), "0");
    }

    // Relabelling the fetched mail alone costs no AI: no confirmCost, and the job plans the fetch.
    const auto relabel = start(rows, {"relabel"}, false);
    ASSERT_EQ(relabel.status, 200) << relabel.raw.body;
    EXPECT_EQ(relabel.body["job"]["counters"]["fetchPlanned"], 4);
    EXPECT_EQ(relabel.body["toFetch"], (json{{"missing", 4}, {"unreachable", 1}, {"timedOut", 0}, {"earliest", nullptr}}));
    const json audit = standin->control("GET", "rows/audit_logs");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0]["changes"]["toFetch"], 4);
    cancel();
    const auto analyse = start(rows, {"analyze"}, true);
    ASSERT_EQ(analyse.status, 200) << analyse.raw.body;
    cancel();

    // A server that greets and never answers the login: its mails are uncounted, so after the
    // count's deadline the start goes on. The mailbox that answered in time while the late one
    // was waited for still counts.
    const auto timed_out = start({late, rows[0]}, {"relabel"}, false);
    ASSERT_EQ(timed_out.status, 200) << timed_out.raw.body;
    EXPECT_EQ(timed_out.body["toFetch"], (json{{"missing", 3}, {"unreachable", 1}, {"timedOut", 1}, {"earliest", nullptr}}));
    EXPECT_EQ(timed_out.body["job"]["counters"]["fetchPlanned"], 3);
    EXPECT_EQ(greeted, 1);
}

}  // namespace
}  // namespace corvane

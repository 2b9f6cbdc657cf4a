// The older-mail backfill and its count against a real Dovecot (and a scripted server for the
// failures Dovecot does not make on demand): the widened SINCE with the exact date check, calls of
// 100 in batches of 20 resumed from their cursor, the budget, a renumbered INBOX, mail the sync
// stored meanwhile, untouched \Seen flags and LOGOUT on every way out.
#include "mail/inbox_backfill.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/migrations.h"
#include "base/database.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/fake_imap_server.h"
#include "fixtures/net_hooks.h"
#include "mail/imap_commands.h"
#include "mail/store_message.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DovecotFixture;
using testing::FakeImapConnection;
using testing::FakeImapServer;

constexpr const char* kInboxBackfillUser = "tidy@corvane.test";
constexpr const char* kInboxBackfillPassword = "tidy-pw";
constexpr const char* kMailbox = "mb-tidy";

// The number goes into sender, subject, Message-ID and body, so each message is distinct and a
// test can tell from a stored subject which one it was.
std::string note(int n) {
    return fmt::format(
        "From: Sender <s{0}@corvane.test>\r\nTo: {1}\r\nSubject: Old {0}\r\n"
        "Message-ID: <old-{0}@corvane.test>\r\n\r\nBody {0}.\r\n",
        n, kInboxBackfillUser);
}

std::vector<std::string> notes(int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n) out.push_back(note(n));
    return out;
}

SysTime unix_time(long seconds) { return SysTime{std::chrono::seconds(seconds)}; }

// A source that hands every call on to the real one and counts what the backfill asked for;
// `before_fetch` runs before each message fetch and may fail it.
class WatchedSource final : public InboxSource {
public:
    explicit WatchedSource(std::unique_ptr<InboxSource> real) : real_(std::move(real)) {}
    std::uint32_t uid_validity() const override { return real_->uid_validity(); }
    Result<std::vector<std::uint32_t>> search_uids(std::optional<SysTime> cutoff) override {
        return real_->search_uids(cutoff);
    }
    Result<std::vector<std::pair<std::uint32_t, SysTime>>> fetch_internal_dates(
        const std::vector<std::uint32_t>& uids) override {
        return real_->fetch_internal_dates(uids);
    }
    Result<std::vector<FetchedMessage>> fetch_messages(
        const std::vector<std::uint32_t>& uids) override {
        // The request is recorded before the hook runs, so before_fetch gets 1 for the first
        // fetch, and a fetch the hook refuses is still counted though the real source never sees
        // it.
        fetches.push_back(uids);
        if (before_fetch)
            if (auto refused = before_fetch(fetches.size()); !refused)
                return fail(std::move(refused.error()));
        return real_->fetch_messages(uids);
    }

    std::vector<std::vector<std::uint32_t>> fetches;
    std::function<Result<>(std::size_t)> before_fetch;

private:
    std::unique_ptr<InboxSource> real_;
};

class InboxBackfill : public ::testing::Test {
protected:
    // Order matters here: the migrations create the tables and give the path, the mailbox row gets
    // the id the account will use, and the account needs the port of a running Dovecot. Each test
    // has its own server, so UIDs start at 1 in delivery order.
    void SetUp() override {
        auto migrated = run_migrations(dir.path() / "quillnest.db");
        ASSERT_TRUE(migrated) << migrated.error().full_text();
        db_path = *migrated;
        run("INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('" +
            std::string(kMailbox) + "', '" + kInboxBackfillUser + "', 't', 't')");
        dovecot = std::make_unique<DovecotFixture>(
            std::vector<testing::DovecotUser>{{kInboxBackfillUser, kInboxBackfillPassword}});
        account = account_on(dovecot->imaps_port());
    }

    // The port is a parameter so that a test can point the same mailbox and login at a scripted
    // server and still write under the same mailbox id.
    static MailAccount account_on(std::uint16_t port) {
        return MailAccount{kMailbox, kInboxBackfillUser,
                           ServerSettings{"imap.corvane.test", port, true, "smtp.corvane.test", 465,
                                          SmtpSecurity::tls},
                           kInboxBackfillPassword};
    }

    void run(const std::string& sql) {
        auto db = open_database(db_path);
        ASSERT_TRUE(db);
        auto ran = db->exec(sql);
        ASSERT_TRUE(ran) << ran.error().full_text();
    }
    // Gives the first column of the first row as text, so counts are compared as strings such as
    // "320"; a failed step or an empty result gives the fallback text.
    std::string text(const std::string& sql) {
        auto db = open_database(db_path);
        auto stmt = db->prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        auto step = stmt->step();
        return step && *step == Stmt::Step::row ? stmt->column_text(0) : "<none>";
    }

    WatchedSource watched() {
        auto source = open_inbox_source(account);
        EXPECT_TRUE(source) << source.error().full_text();
        return WatchedSource(std::move(*source));
    }

    Result<BackfillOutcome> step(std::optional<SysTime> cutoff, BackfillCursor cursor) {
        return store_backfilled_messages(db_path, account, cutoff, cursor, 60s);
    }

    // Members are destroyed from last to first, so Dovecot stops while the hooks and the directory
    // with the database still exist.
    testing::ScopedNetHooks hooks;
    test_support::TempDir dir;
    std::filesystem::path db_path;
    std::unique_ptr<DovecotFixture> dovecot;
    MailAccount account;
};

TEST_F(InboxBackfill, TheWidenedSinceFindsTheDayBeforeAndTheDateCheckDropsIt) {
    const long cutoff = 1'772'280'000;  // 2026-02-28T12:00:00Z
    dovecot->deliver_to_maildir(kInboxBackfillUser, {note(1)},
                                cutoff - 3 * 86'400);  // not found by SINCE
    // Message 2 is from 11:00 on the cutoff's own day. IMAP's SINCE compares whole days, so the
    // search cannot leave it out and only the exact comparison with noon does.
    dovecot->deliver_to_maildir(kInboxBackfillUser, {note(2)},
                                cutoff - 3'600);                         // found, then dropped
    dovecot->deliver_to_maildir(kInboxBackfillUser, {note(3)}, cutoff);  // exactly at the cutoff
    dovecot->deliver_to_maildir(kInboxBackfillUser, {note(4)}, cutoff + 86'400);

    auto outcome = step(unix_time(cutoff), {});
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_EQ(outcome->new_uids, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(outcome->processed, 2u);
    EXPECT_EQ(outcome->inserted, 2u);
    EXPECT_TRUE(outcome->exhausted);
    EXPECT_EQ(outcome->next_cursor, 4u);
    EXPECT_EQ(text("SELECT group_concat(subject) FROM (SELECT subject FROM email_messages "
                   "ORDER BY uid)"),
              "Old 3,Old 4");

    // This cutoff lies a day before message 1, so all four are in range and the stored 3 and 4 are
    // left out of the count. The last argument asks for the oldest date as well.
    auto counted = count_unfetched_mail(db_path, account, unix_time(cutoff - 4 * 86'400), true);
    ASSERT_TRUE(counted) << counted.error().full_text();
    EXPECT_EQ(counted->count, 2u);  // 1 and 2 are not stored
    EXPECT_EQ(counted->oldest, unix_time(cutoff - 3 * 86'400));
}

TEST_F(InboxBackfill, CallsOfAHundredInBatchesOfTwentyResumeUntilExhausted) {
    // The fourth argument decides whether the mail is delivered as seen: 1 to 300 are, 301 to 320
    // are not. The later flag check relies on that split.
    dovecot->deliver_to_maildir(kInboxBackfillUser, notes(1, 300), 1'700'000'000, true);
    dovecot->deliver_to_maildir(kInboxBackfillUser, notes(301, 320), 1'700'000'000, false);
    BackfillCursor cursor;
    std::vector<std::uint32_t> cursors;
    for (int call = 0; call < 4; ++call) {
        WatchedSource source = watched();
        auto outcome = store_backfilled_messages_from(source, db_path, kMailbox, std::nullopt,
                                                      cursor, 60s, std::chrono::steady_clock::now);
        ASSERT_TRUE(outcome) << outcome.error().full_text();
        cursors.push_back(outcome->next_cursor);
        // A cursor is a UID together with the UIDVALIDITY it belongs to; the UID alone would mean
        // nothing after a renumbering.
        cursor = BackfillCursor{outcome->next_cursor, outcome->uid_validity};
        if (call < 3) {
            EXPECT_EQ(outcome->processed, 100u) << call;
            EXPECT_FALSE(outcome->exhausted) << call;
            // A full call is 100 messages in 5 fetches of 20. With 320 messages that makes three
            // full calls and a last one of 20, which also reports that nothing is left.
            for (const auto& batch : source.fetches) EXPECT_EQ(batch.size(), 20u);
            EXPECT_EQ(source.fetches.size(), 5u);
        }
        if (call == 3) {
            EXPECT_EQ(outcome->processed, 20u);
            EXPECT_TRUE(outcome->exhausted);
        }
    }
    // The hundredth UID of a chunk of 500 is the cursor, so the rest of it is looked at again.
    EXPECT_EQ(cursors, (std::vector<std::uint32_t>{100, 200, 300, 320}));
    EXPECT_EQ(text("SELECT count(*) FROM email_messages"), "320");
    auto last = step(std::nullopt, cursor);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->processed, 0u);
    EXPECT_TRUE(last->exhausted);
    EXPECT_EQ(last->next_cursor, 320u);

    // BODY.PEEK: the server's flags are as they were; every session said LOGOUT.
    auto session = imap_connect(
        imap_connect_params(account.settings, kInboxBackfillUser, kInboxBackfillPassword));
    ASSERT_TRUE(session);
    ASSERT_TRUE(imap_select_folder(*session, "INBOX"));
    // The UIDs sit on both sides of the seen border. Had the backfill's fetch set \Seen, 301 and
    // 320 would now come back as seen.
    auto fetched = imap_fetch_messages(*session, {1, 300, 301, 320});
    ASSERT_TRUE(fetched);
    for (const auto& message : *fetched) EXPECT_EQ(message.seen, message.uid <= 300) << message.uid;
    (void)session->command("LOGOUT");
    const auto count = [](const std::string& log, std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find(what, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // The server writes its last line a moment after it answered the last LOGOUT.
    std::string log = dovecot->log();
    // Waits at most 100 times 20 ms, about two seconds, and leaves early once logins and logouts
    // match.
    for (int i = 0; i < 100 && count(log, "Login: user=") != count(log, "Logged out"); ++i) {
        std::this_thread::sleep_for(20ms);
        log = dovecot->log();
    }
    // Six logins come from this test: four watched calls, the extra step and the flag check. The
    // bound is a minimum; the equality below is what shows that the sessions logged out.
    EXPECT_GE(count(log, "Login: user="), 6u);
    EXPECT_EQ(count(log, "Login: user="), count(log, "Logged out")) << log;
}

TEST_F(InboxBackfill, ASpentBudgetFetchesNothing) {
    dovecot->deliver_to_maildir(kInboxBackfillUser, notes(1, 30), 1'700'000'000);
    const auto t0 = std::chrono::steady_clock::now();
    int reads = 0;
    // The first reading is the start time and each later one is 60 s on, so the budget of 60 s is
    // already used up at the second look. No real waiting is needed.
    const SteadyClock clock = [&] { return reads++ == 0 ? t0 : t0 + 60s; };
    WatchedSource source = watched();
    auto outcome = store_backfilled_messages_from(source, db_path, kMailbox, std::nullopt,
                                                  BackfillCursor{5, source.uid_validity()}, 60s,
                                                  clock);
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_TRUE(source.fetches.empty());
    // 25 messages are left after UID 5, so exhausted must be false and the cursor must come back
    // as 5: the next call can then start from the same place.
    EXPECT_EQ(outcome->processed, 0u);
    EXPECT_FALSE(outcome->exhausted);
    EXPECT_EQ(outcome->next_cursor, 5u);
}

TEST_F(InboxBackfill, ARenumberedInboxStartsAgainAndSkipsWhatIsStored) {
    dovecot->deliver_to_maildir(kInboxBackfillUser, notes(1, 50), 1'700'000'000);
    auto first = step(std::nullopt, {});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->inserted, 50u);
    // Rows 1 to 20 stay. If the old cursor 50 were followed, nothing above it would be found;
    // starting over finds 50 UIDs, passes over the 20 stored ones and processes 30.
    run("DELETE FROM email_messages WHERE uid > 20");
    // A cursor of another UIDVALIDITY is void: from UID 0, with 1..20 already stored.
    auto again = step(std::nullopt, BackfillCursor{50, first->uid_validity + 1});
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_EQ(again->processed, 30u);
    EXPECT_EQ(again->new_uids.front(), 21u);
    EXPECT_TRUE(again->exhausted);
}

TEST_F(InboxBackfill, MailTheSyncStoredMeanwhileCountsAsProcessedNotInserted) {
    dovecot->deliver_to_maildir(kInboxBackfillUser, notes(1, 20), 1'700'000'000);
    WatchedSource source = watched();
    const std::uint32_t validity = source.uid_validity();
    // 20 messages fit in one batch, so the hook runs once. It opens its own IMAP session and
    // stores UID 7 under the same mailbox and UIDVALIDITY, which makes the backfill's later insert
    // of it a duplicate.
    source.before_fetch = [&](std::size_t) -> Result<> {
        // The sync stores UID 7 between the selection and the batch.
        auto session = imap_connect(
            imap_connect_params(account.settings, kInboxBackfillUser, kInboxBackfillPassword));
        if (!session) return fail(std::move(session.error()));
        (void)imap_select_folder(*session, "INBOX");
        auto fetched = imap_fetch_messages(*session, {7});
        (void)session->command("LOGOUT");
        if (!fetched || fetched->empty()) return fail("UID 7 not fetched");
        auto db = open_database(db_path);
        auto stored = store_fetched_messages(*db, kMailbox, validity, fetched->front(), std::nullopt);
        if (!stored) return fail(std::move(stored.error()));
        return {};
    };
    auto outcome = store_backfilled_messages_from(source, db_path, kMailbox, std::nullopt, {}, 60s,
                                                  std::chrono::steady_clock::now);
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    // The duplicate still counts as handled, so 20 are processed and 19 inserted, and the table
    // ends with 20 rows, one per message.
    EXPECT_EQ(outcome->processed, 20u);
    EXPECT_EQ(outcome->inserted, 19u);
    EXPECT_EQ(text("SELECT count(*) FROM email_messages"), "20");
}

TEST_F(InboxBackfill, CountingAnEmptyInboxAndALateResult) {
    auto empty = count_unfetched_mail(db_path, account, std::nullopt, true);
    ASSERT_TRUE(empty) << empty.error().full_text();
    EXPECT_EQ(empty->count, 0u);
    EXPECT_FALSE(empty->oldest);

    dovecot->deliver_to_maildir(kInboxBackfillUser, notes(1, 3), 1'700'000'000);
    std::promise<Result<UnfetchedCount>> answered;
    auto future = answered.get_future();
    // std::thread copies the path and account and takes the promise by move, so the thread owns
    // the promise and answers through it. With false as the fourth argument the oldest date is not
    // reported.
    std::thread counter(count_unfetched_mail_thread, db_path, account, std::nullopt, false,
                        std::move(answered));
    counter.join();
    auto counted = future.get();
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->count, 3u);
    EXPECT_FALSE(counted->oldest);

    // The estimate gave up waiting: the thread's result goes nowhere, quietly.
    std::promise<Result<UnfetchedCount>> abandoned;
    { auto gone = abandoned.get_future(); }
    // The future is already gone. Setting a value on such a promise is allowed, and an exception
    // leaving the thread would end the whole test program, so a normal join is the check.
    std::thread late(count_unfetched_mail_thread, db_path, account, std::nullopt, true,
                     std::move(abandoned));
    late.join();
}

// A server whose INBOX holds UIDs 1 to 40: a search answers NO when `search_fails`, and the
// second message fetch answers NO.
void serve_flaky_inbox(FakeImapConnection& c, bool search_fails) {
    testing::serve_greeting_login_id(c);
    // The script depends on the order of commands: after greeting, LOGIN and ID it expects
    // EXAMINE, a search and then the fetches, and each tagged reply repeats the tag of the command
    // it answers.
    auto examine = c.read_line();
    c.send("* 40 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n");
    c.send(FakeImapConnection::tag_of(*examine) + " OK [READ-ONLY] done\r\n");
    auto search = c.read_line();
    if (search_fails) {
        c.send(FakeImapConnection::tag_of(*search) + " NO search refused\r\n");
    } else {
        std::string all = "* SEARCH";
        for (int uid = 1; uid <= 40; ++uid) all += " " + std::to_string(uid);
        c.send(all + "\r\n" + FakeImapConnection::tag_of(*search) + " OK done\r\n");
        auto fetch = c.read_line();
        for (int uid = 1; uid <= 20; ++uid) {
            const std::string body = note(uid);
            // In the format string {{{1}}} prints the size between literal braces, so a body of
            // 150 bytes is announced as {150}. The size must match the body exactly or the client
            // would lose its place in the stream.
            c.send(fmt::format("* {0} FETCH (UID {0} FLAGS () INTERNALDATE \"17-Jul-2025 "
                               "02:44:25 +0000\" BODY[] {{{1}}}\r\n{2})\r\n",
                               uid, body.size(), body));
        }
        c.send(FakeImapConnection::tag_of(*fetch) + " OK done\r\n");
        auto second = c.read_line();
        c.send(FakeImapConnection::tag_of(*second) + " NO fetch refused\r\n");
    }
    // Later commands all get OK, so the client can still send LOGOUT after the failure and the
    // test can find it among the received lines.
    while (auto line = c.read_line()) {
        c.send("* BYE\r\n" + FakeImapConnection::tag_of(*line) + " OK bye\r\n");
        if (line->find("LOGOUT") != std::string::npos) break;
    }
}

TEST_F(InboxBackfill, AFetchFailureAfterABatchKeepsItAndAFailingSearchFailsTheCall) {
    test_support::LogCapture log;
    {
        FakeImapServer server(true, [](FakeImapConnection& c) { serve_flaky_inbox(c, false); });
        auto outcome = store_backfilled_messages(db_path, account_on(server.port()), std::nullopt,
                                                 {}, 60s);
        // A failure after a stored batch is not an error for the caller: it gets the 20 messages,
        // cursor 20 and exhausted false, and the cause goes to the log.
        ASSERT_TRUE(outcome) << outcome.error().full_text();
        EXPECT_EQ(outcome->processed, 20u);
        EXPECT_EQ(outcome->next_cursor, 20u);
        EXPECT_FALSE(outcome->exhausted);
        EXPECT_TRUE(log.contains(std::string("[TIDY] 邮箱 ") + kMailbox + " 补收中断："));
        EXPECT_EQ(text("SELECT count(*) FROM email_messages"), "20");
        bool logged_out = false;
        for (const auto& line : server.received()) logged_out |= line.find("LOGOUT") != std::string::npos;
        EXPECT_TRUE(logged_out);
    }
    {
        // The block above stored UID 1 under the same UIDVALIDITY 7. Left in place, it would be
        // skipped as already stored and no fetch would be sent to fail.
        run("DELETE FROM email_messages");
        // Before any stored batch the same failure fails the call.
        FakeImapServer server(true, [](FakeImapConnection& c) {
            testing::serve_greeting_login_id(c);
            auto examine = c.read_line();
            c.send("* OK [UIDVALIDITY 7] ok\r\n" + FakeImapConnection::tag_of(*examine) +
                   " OK done\r\n");
            auto search = c.read_line();
            c.send("* SEARCH 1\r\n" + FakeImapConnection::tag_of(*search) + " OK done\r\n");
            auto fetch = c.read_line();
            c.send(FakeImapConnection::tag_of(*fetch) + " NO fetch refused\r\n");
            while (auto line = c.read_line()) {
                c.send(FakeImapConnection::tag_of(*line) + " OK bye\r\n");
                if (line->find("LOGOUT") != std::string::npos) break;
            }
        });
        auto outcome = store_backfilled_messages(db_path, account_on(server.port()), std::nullopt,
                                                 {}, 60s);
        EXPECT_FALSE(outcome);
    }
    {
        // Served twice, once for the count and once for the backfill; both need the search, so
        // neither has a partial result to return.
        FakeImapServer server(
            true, [](FakeImapConnection& c) { serve_flaky_inbox(c, true); }, 2);
        auto counted = count_unfetched_mail(db_path, account_on(server.port()), std::nullopt, false);
        EXPECT_FALSE(counted);
        auto outcome = store_backfilled_messages(db_path, account_on(server.port()), std::nullopt,
                                                 {}, 60s);
        EXPECT_FALSE(outcome);
    }
}

}  // namespace
}  // namespace corvane

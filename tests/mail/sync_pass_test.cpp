/*
 * Checks local mail storage and the inbox pass through what they leave in a real SQLite file. The
 * cursor, id-parsing and check-time tests are plain value checks, while the LocalMail tests build
 * a migrated database in a temporary directory, call the code under test and read the rows back
 * over a separate connection. That separation means the read-back sees committed state. The cursor
 * test adds a scripted IMAP server on its own port, and the waiting test a second thread that
 * holds the write lock.
 */
#include "mail/sync_pass.h"

#include <gtest/gtest.h>

#include "base/database.h"
#include "fixtures/fake_imap_server.h"
#include "fixtures/net_hooks.h"
#include "mail/mail_records.h"
#include "mail/other_folders.h"
#include "app/migrations.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <future>
#include <thread>
#include <tuple>

namespace corvane {
namespace {

using testing::FakeImapConnection;
using testing::FakeImapServer;

TEST(FolderCursor, ReadsWholeMapsOnlyAndWritesThemBack) {
    struct Case {
        const char* text;
        // True when the whole text must be accepted. One bad entry, a repeated key or trailing
        // text makes the reader return nothing at all, not a partial map.
        bool reads;
    };
    // The accepted texts show what is tolerated: surrounding whitespace, an unknown key such as
    // extra, and 4294967295, the largest 32-bit value. One more, 4294967296, is refused, as are
    // negative and fractional numbers.
    const Case cases[] = {
        {R"({"INBOX":{"uidValidity":7,"lastUid":40}})", true},
        {" \n{\"INBOX\":{\"uidValidity\":7,\"lastUid\":40,\"extra\":1},\"Archive\":{"
         "\"uidValidity\":"
         "1,\"lastUid\":4294967295}}\t",
         true},
        {"not json", false},
        {R"({"INBOX":{"uidValidity":7}})", false},
        {R"({"INBOX":{"uidValidity":7,"lastUid":1,"lastUid":2}})", false},
        {R"({"INBOX":{"uidValidity":7,"lastUid":4294967296}})", false},
        {R"({"INBOX":{"uidValidity":-1,"lastUid":3}})", false},
        {R"({"INBOX":{"uidValidity":7,"lastUid":1.5}})", false},
        {R"({"INBOX":{"uidValidity":7,"lastUid":1}} x)", false},
        {R"([1,2])", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_folder_cursors(c.text).has_value(), c.reads) << c.text;
    }
    // Uses the second case by position, so keep it there when adding cases. Writing it back drops
    // the unknown key and the whitespace, and puts Archive before INBOX although the input had
    // them the other way round.
    auto read = read_folder_cursors(cases[1].text);
    ASSERT_TRUE(read);
    EXPECT_EQ(
        write_folder_cursors_json(*read),
        R"({"Archive":{"uidValidity":1,"lastUid":4294967295},"INBOX":{"uidValidity":7,"lastUid":40}})");
}

TEST(ProviderMessageId, ReadsTwoUnsignedNumbers) {
    using Pair = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // Both halves must be present, fit in 32 bits and be the only two parts. A leading plus is
    // accepted, so "+7:+42" equals "7:42", but a plus without digits, a minus or a space is not.
    // Zero is a valid second number.
    const std::pair<const char*, Pair> cases[] = {
        {"7:42", Pair({7, 42})},
        {"+7:+42", Pair({7, 42})},
        {"4294967295:0", Pair({4294967295u, 0})},
        {":42", std::nullopt},
        {"7:", std::nullopt},
        {"1:2:3", std::nullopt},
        {"-7:42", std::nullopt},
        {"+:42", std::nullopt},
        {"4294967296:1", std::nullopt},
        {"7 :42", std::nullopt},
        {"742", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_provider_message_id(text), expected) << text;
    }
}

class LocalMail : public ::testing::Test {
protected:
    // Runs before every LocalMail test on a new fixture object, so no rows carry over between
    // tests. The 'mb' connection row is the parent that the mail rows inserted below refer to.
    void SetUp() override {
        auto path = run_migrations(dir.path() / "quillnest.db");
        ASSERT_TRUE(path) << path.error().full_text();
        db_path = *path;
        run("INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('mb', "
            "'me@corvane.test', 't', 't')");
    }
    // Opens and closes its own connection, so the change is committed before the next step looks
    // at it. A failed ASSERT here leaves this helper only; the calling test is marked failed but
    // carries on.
    void run(const std::string& sql) {
        auto db = open_database(db_path);
        ASSERT_TRUE(db);
        auto ran = db->exec(sql);
        ASSERT_TRUE(ran) << ran.error().full_text() << "\n" << sql;
    }
    std::string text(const std::string& sql) {
        auto db = open_database(db_path);
        auto stmt = db->prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        auto step = stmt->step();
        return step && *step == Stmt::Step::row ? stmt->column_text(0) : "<none>";
    }
    test_support::TempDir dir;
    std::filesystem::path db_path;
};

TEST_F(LocalMail, FoundMailBecomesTheInboxRowOfItsRegisteredNumbers) {
    FetchedMessage message{
        "From: a@corvane.test\r\nSubject: hi\r\nMessage-ID: <x@y>\r\n\r\nbody\r\n", 900,
        std::nullopt, true};
    // The number pair lacks its second half, so this reference cannot name a row. The expected
    // answer is a successful false, not an error, which lets a caller tell skipped mail from
    // failed storage.
    MissingMailRef bad{"gw-1", "7:", "<x@y>", "", "hi", "a@corvane.test", true};
    // No database is opened for numbers that do not read: a path that cannot open proves it.
    auto skipped = store_found_mail(dir.path() / "missing" / "x.db", "mb", bad, message);
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(*skipped);

    MissingMailRef ref{"gw-1", "7:42", "<x@y>", "", "hi", "a@corvane.test", true};
    for (int twice = 0; twice < 2; ++twice) {  // a row that already exists answers true again
        auto stored = store_found_mail(db_path, "mb", ref, message);
        ASSERT_TRUE(stored) << stored.error().full_text();
        EXPECT_TRUE(*stored);
    }
    // "7:42" ends up split into uid_validity 7 and uid 42, the row takes the reference's id, and
    // it counts as registered straight away.
    EXPECT_EQ(text("SELECT folder || ' ' || uid_validity || ':' || uid || ' ' || registered FROM "
                   "email_messages WHERE id = 'gw-1'"),
              "INBOX 7:42 1");
    EXPECT_EQ(text("SELECT COUNT(*) FROM email_messages"), "1");
}

TEST_F(LocalMail, BinSweepPurgesMailsDeletedOverThirtyDaysAgo) {
    // The odd 123 milliseconds make the later purged_at comparison prove that the stamp keeps its
    // fraction.
    const SysTime now = SysTime(std::chrono::milliseconds(1'800'000'000'123));
    // Returns a quoted SQL literal, because the insert below places this text unquoted so that the
    // same slot can also hold a bare NULL.
    const auto at = [&](std::chrono::milliseconds before) {
        return "'" + format_rfc3339_millis(now - before) + "'";
    };
    // 2,592,000 seconds is 30 times 86,400. A row deleted exactly that long ago stays; one
    // millisecond more makes it expire, which is what separates "edge" from "old".
    const std::chrono::milliseconds days30 = std::chrono::seconds(2'592'000);
    const std::chrono::milliseconds ms{1};
    // id, registered, deleted_at, purged_at
    const std::vector<std::tuple<std::string, int, std::string, std::string>> rows = {
        {"old", 0, at(days30 + ms), "NULL"},       {"edge", 0, at(days30), "NULL"},
        {"live", 0, "NULL", "NULL"},               {"done", 0, at(days30 * 3), "'p'"},
        {"reg-old", 1, at(days30 + ms), "NULL"},   {"reg-edge", 1, at(days30), "NULL"},
    };
    int uid = 0;
    for (const auto& [id, registered, deleted, purged] : rows) {
        run(fmt::format("INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, "
                        "received_at, created_at, raw, body_text, body_html, body_preview, "
                        "deleted_at, purged_at, registered) VALUES ('{}', 'mb', 'INBOX', 1, {}, "
                        "'t', 't', x'41', 'b', 'h', 'p', {}, {}, {})",
                        id, ++uid, deleted, purged, registered));
    }
    run("INSERT INTO email_attachments (id, email_message_id, part_index, filename, "
        "content_type, size_bytes, created_at) VALUES ('a1', 'old', 1, 'f', 't', 1, 't'), "
        "('a2', 'live', 1, 'f', 't', 1, 't'), ('a3', 'reg-old', 1, 'f', 't', 1, 't')");
    auto db = open_database(db_path);
    // Lists a row only when all four content columns are NULL, so a half-emptied mail would be
    // missing from the result. The inner ORDER BY fixes the order in which the ids are joined.
    const std::string emptied =
        "SELECT group_concat(id) FROM (SELECT id FROM email_messages WHERE raw IS NULL AND "
        "body_text IS NULL AND body_html IS NULL AND body_preview IS NULL ORDER BY id)";

    // The unregistered sweep leaves registered rows for the round's follow-up.
    auto purged = purge_expired_deleted_emails(*db, SweepRows::unregistered, now);
    ASSERT_TRUE(purged) << purged.error().full_text();
    EXPECT_EQ(*purged, 1u);
    EXPECT_EQ(text(emptied), "old");
    EXPECT_EQ(text("SELECT purged_at FROM email_messages WHERE id = 'old'"),
              format_rfc3339_millis(now));
    // This row was deleted 90 days ago but already carries a purge mark, so the sweep must neither
    // restamp it nor count it.
    EXPECT_EQ(text("SELECT purged_at FROM email_messages WHERE id = 'done'"), "p");
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM email_attachments ORDER BY id)"),
              "a2,a3");

    auto registered = purge_expired_deleted_emails(*db, SweepRows::registered, now);
    // 99 stands for a failed call, so an error shows up as a wrong count.
    EXPECT_EQ(registered.value_or(99), 1u);
    EXPECT_EQ(text(emptied), "old,reg-old");
    EXPECT_EQ(text("SELECT group_concat(id) FROM email_attachments"), "a2");
    EXPECT_EQ(text("SELECT COUNT(*) FROM email_messages"), "6");  // tombstones stay
    // Repeating both sweeps finds nothing, since the rows emptied above now have purged_at set.
    EXPECT_EQ(purge_expired_deleted_emails(*db, SweepRows::unregistered, now).value_or(99), 0u);
    EXPECT_EQ(purge_expired_deleted_emails(*db, SweepRows::registered, now).value_or(99), 0u);
}

TEST_F(LocalMail, RemapMovesTheRowAndWhatPointsAtItButNeverOntoAnotherRow) {
    run("INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
        "created_at) VALUES ('l1', 'mb', 'INBOX', 1, 1, 't', 't'), ('l2', 'mb', 'INBOX', 1, 2, "
        "'t', 't'), ('taken', 'mb', 'INBOX', 1, 3, 't', 't'), ('same', 'mb', 'INBOX', 1, 4, 't', "
        "'t')");
    run("INSERT INTO email_attachments (id, email_message_id, part_index, filename, "
        "content_type, size_bytes, created_at) VALUES ('a1', 'l1', 1, 'f', 't', 1, 't')");
    auto db = open_database(db_path);
    test_support::LogCapture logs;
    // Three outcomes in one call: l1 is renamed, l2 is left alone because its target id belongs to
    // another mail, and "same" keeps its id but becomes registered. The count covers the first and
    // the last, hence 2, and a collision does not fail the call.
    auto count = remap_local_email_id(*db, {{"l1", "s1"}, {"l2", "taken"}, {"same", "same"}});
    ASSERT_TRUE(count) << count.error().full_text();
    EXPECT_EQ(*count, 2u);
    EXPECT_TRUE(logs.contains("[SYNC] 服务端邮件 taken 在本机已有另一封，l2 先不登记"));
    EXPECT_EQ(text("SELECT group_concat(id || '=' || registered) FROM (SELECT * FROM "
                   "email_messages ORDER BY id)"),
              "l2=0,s1=1,same=1,taken=0");
    EXPECT_EQ(text("SELECT email_message_id FROM email_attachments"), "s1");
    EXPECT_EQ(text("PRAGMA foreign_keys"), "1");
}

TEST_F(LocalMail, RemapOfFivePairsMovesEveryReferringRowOrNoneAtAll) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int n = 1; n <= 5; ++n) {
        const std::string l = "l" + std::to_string(n);
        // Gives each mail two attachments, one handling event and one sent reply, so every table
        // that points at a mail id has something to move.
        run(fmt::format(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
            "created_at) VALUES ('{0}', 'mb', 'INBOX', 1, {1}, 't', 't');"
            "INSERT INTO email_attachments (id, email_message_id, part_index, filename, "
            "content_type, size_bytes, created_at) VALUES ('{0}a', '{0}', 0, 'f', 't', 1, 't'), "
            "('{0}b', '{0}', 1, 'f', 't', 1, 't');"
            "INSERT INTO email_handling_events (id, email_message_id, created_at) VALUES "
            "('{0}e', '{0}', 't');"
            "INSERT INTO sent_email_messages (id, mailbox_id, source_email_message_id, reply_mode, "
            "subject, body_text, status, created_at) VALUES ('{0}r', 'mb', '{0}', 'reply', 's', "
            "'b', 'sent', 't')",
            l, n));
        pairs.emplace_back(l, "s" + std::to_string(n));
    }
    // Folds the references of three tables and each mail's id and registered flag into one string,
    // so a single comparison detects any change.
    const std::string refs =
        "SELECT (SELECT group_concat(email_message_id) FROM email_attachments) || ' ' || "
        "(SELECT group_concat(email_message_id) FROM email_handling_events) || ' ' || "
        "(SELECT group_concat(source_email_message_id) FROM sent_email_messages) || ' ' || "
        "(SELECT group_concat(id || registered) FROM email_messages)";
    const std::string before = text(refs);

    // The third rename is refused: nothing of the five is kept.
    run("CREATE TRIGGER refuse_third BEFORE UPDATE OF id ON email_messages WHEN NEW.id = 's3' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    {
        auto db = open_database(db_path);
        auto failed = remap_local_email_id(*db, pairs);
        ASSERT_FALSE(failed);
        EXPECT_EQ(text(refs), before);
        auto keys = db->prepare("PRAGMA foreign_keys");
        ASSERT_TRUE(keys && *keys->step() == Stmt::Step::row);
        EXPECT_EQ(keys->column_int64(0), 1);
    }
    // The block above has ended by now, so its statement and connection are closed before the
    // schema changes. The same pairs then succeed, which shows the failed attempt left nothing
    // behind.
    run("DROP TRIGGER refuse_third");
    auto db = open_database(db_path);
    auto count = remap_local_email_id(*db, pairs);
    ASSERT_TRUE(count) << count.error().full_text();
    EXPECT_EQ(*count, 5u);
    // Attachments keep their own ids, l1a and l1b up to l5b, so ordering by id yields each new
    // mail id twice in sequence.
    EXPECT_EQ(text("SELECT group_concat(email_message_id) FROM (SELECT email_message_id FROM "
                   "email_attachments ORDER BY id)"),
              "s1,s1,s2,s2,s3,s3,s4,s4,s5,s5");
    EXPECT_EQ(text("SELECT group_concat(email_message_id) FROM (SELECT email_message_id FROM "
                   "email_handling_events ORDER BY id)"),
              "s1,s2,s3,s4,s5");
    EXPECT_EQ(text("SELECT group_concat(source_email_message_id) FROM (SELECT "
                   "source_email_message_id FROM sent_email_messages ORDER BY id)"),
              "s1,s2,s3,s4,s5");
    EXPECT_EQ(text("SELECT COUNT(*) FROM email_messages WHERE registered = 1 AND id LIKE 's%'"), "5");
    // The check returns one row per broken reference, so being done at the first step means there
    // are none.
    auto check = db->prepare("PRAGMA foreign_key_check");
    ASSERT_TRUE(check);
    EXPECT_EQ(*check->step(), Stmt::Step::done);
}

TEST_F(LocalMail, RemapWaitsForAnotherWriterInsteadOfFailing) {
    run("INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
        "created_at) VALUES ('l1', 'mb', 'INBOX', 1, 1, 't', 't')");
    // Signals that the other thread already holds the write lock. Without it the remap could run
    // first and the test would pass without any contention.
    std::promise<void> holding;
    std::thread other([&] {
        auto db = open_database(db_path);
        auto transaction = begin_immediate(*db);
        ASSERT_TRUE(transaction);
        holding.set_value();
        // Keeps the lock long enough for the remap to run into it; the remap then has to wait for
        // the commit instead of returning a busy error.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(db->exec("INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, "
                             "uid, received_at, created_at) VALUES ('other', 'mb', 'INBOX', 1, 2, "
                             "'t', 't')"));
        ASSERT_TRUE(transaction->commit());
    });
    holding.get_future().wait();
    auto db = open_database(db_path);
    auto count = remap_local_email_id(*db, {{"l1", "s1"}});
    // Joined before any ASSERT, since returning from the test with a joinable thread would
    // terminate the process.
    other.join();
    ASSERT_TRUE(count) << count.error().full_text();
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM email_messages ORDER BY id)"),
              "other,s1");
}

// A server that answers the first pass's listing with UIDs 1 to 3 and its fetch with 1 and 3
// only; asked about UID 2 afterwards it says whether 2 is still there.
void serve_missing_uid(FakeImapConnection& c, bool uid_2_still_there) {
    // The replies follow a fixed script: login, examine, search, fetch, the question about UID 2,
    // then logout. A pass that sends its commands in another order gets answers that do not match.
    // Each reply must repeat the tag of the command it completes.
    testing::serve_greeting_login_id(c);
    auto examine = c.read_line();
    c.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n");
    c.send(FakeImapConnection::tag_of(*examine) + " OK [READ-ONLY] done\r\n");
    auto search = c.read_line();
    c.send("* SEARCH 1 2 3\r\n" + FakeImapConnection::tag_of(*search) + " OK done\r\n");
    auto fetch = c.read_line();
    for (int uid : {1, 3}) {
        std::string body = fmt::format("Subject: n{0}\r\nMessage-ID: <n{0}@x>\r\n\r\nhi\r\n", uid);
        // The number in braces is the literal's byte count and must match the body exactly, or the
        // client would misread what follows. For UID 1 the body is 39 bytes, so the line ends in
        // {39}.
        c.send(
            fmt::format("* {0} FETCH (UID {0} FLAGS () INTERNALDATE \"17-Jul-2025 02:44:25 "
                        "+0000\" BODY[] {{{1}}}\r\n{2})\r\n",
                        uid, body.size(), body));
    }
    // The fetch completes with OK although UID 2 is absent, so the gap shows only by comparing the
    // listing with what arrived.
    c.send(FakeImapConnection::tag_of(*fetch) + " OK done\r\n");
    auto ask = c.read_line();
    c.send(std::string(uid_2_still_there ? "* SEARCH 2\r\n" : "* SEARCH\r\n") +
           FakeImapConnection::tag_of(*ask) + " OK done\r\n");
    while (auto line = c.read_line()) {
        c.send("* BYE\r\n" + FakeImapConnection::tag_of(*line) + " OK bye\r\n");
        if (line->find("LOGOUT") != std::string::npos) break;
    }
}

TEST_F(LocalMail, CursorStopsBelowAUidTheServerStillHoldsButDidNotSend) {
    testing::ScopedNetHooks hooks;
    struct Case {
        bool still_there;
        const char* cursor;
    };
    // Mails 1 and 3 are stored either way. If 2 still exists the cursor halts at 1, so a later
    // pass can pick it up; if 2 is gone, nothing is outstanding and the cursor moves to 3.
    const Case cases[] = {
        {true, R"({"INBOX":{"uidValidity":9,"lastUid":1}})"},
        {false, R"({"INBOX":{"uidValidity":9,"lastUid":3}})"},
    };
    for (const Case& c : cases) {
        // Both cases share one database. Left in place, the first case's cursor and rows would
        // change what the second pass fetches and counts.
        run("UPDATE mailbox_connections SET sync_cursor = NULL; DELETE FROM email_messages");
        FakeImapServer server(
            true, [&](FakeImapConnection& conn) { serve_missing_uid(conn, c.still_there); });
        MailAccount account{"mb", "me@corvane.test",
                            ServerSettings{"imap.corvane.test", server.port(), true,
                                           "smtp.corvane.test", 465, SmtpSecurity::tls},
                            "pw"};
        auto outcome = run_inbox_pass(db_path, account, true);
        ASSERT_FALSE(outcome.error) << outcome.error->full_text();
        EXPECT_EQ(outcome.created, 2u);
        EXPECT_EQ(text("SELECT sync_cursor FROM mailbox_connections"), c.cursor);
        EXPECT_EQ(text("SELECT group_concat(uid) FROM email_messages"), "1,3");
        // The cursor alone would not show why it stopped, so the test also requires that the
        // server was asked about exactly UID 2.
        bool asked = false;
        for (const auto& line : server.received()) {
            asked |= line.find("UID SEARCH UID 2\r\n") != std::string::npos;
        }
        EXPECT_TRUE(asked);
    }
}

TEST(InboxCheckTimes, FullListingIsDueAgainAfterAnHour) {
    InboxCheckTimes times;
    // Times are passed in, so the hour is tested without waiting. At 3,599 seconds the listing is
    // not yet due and at exactly 3,600 it is; a mailbox with no recorded check is due at once.
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(10));
    EXPECT_TRUE(times.due("m", t0));
    times.record("m", t0);
    EXPECT_FALSE(times.due("m", t0 + std::chrono::seconds(3599)));
    EXPECT_TRUE(times.due("m", t0 + std::chrono::seconds(3600)));
    EXPECT_TRUE(times.due("other", t0));
}

}  // namespace
}  // namespace corvane

#include "mail/mailbox_removal.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/migrations.h"
#include "base/database.h"
#include "mail/store_message.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Small batches, no pause: every pass below takes several transactions per mailbox.
const RemovalPacing kSmallBatches{std::chrono::milliseconds(0), std::chrono::milliseconds(0), 10};

class MailboxRemovalPass : public ::testing::Test {
protected:
    void SetUp() override {
        auto path = run_migrations(dir_.path() / "quillnest.db");
        ASSERT_TRUE(path) << path.error().full_text();
        path_ = *path;
        auto db = open_database(path_);
        ASSERT_TRUE(db) << db.error().full_text();
        db_.emplace(std::move(*db));
    }

    void exec(const std::string& sql) {
        auto done = db_->exec(sql);
        ASSERT_TRUE(done) << done.error().full_text() << "\n" << sql;
    }

    // A mailbox row with `mails` mails, each with an attachment, a handling event, a cleaned
    // body and a sent record replying to it.
    void mailbox(const std::string& id, const std::string& email, const std::string& team,
                 bool linked, int mails) {
        exec(fmt::format("INSERT INTO mailbox_connections (id, email, created_at, updated_at, "
                         "server_linked, team_id) VALUES ('{}', '{}', 't', 't', {}, {})",
                         id, email, linked ? 1 : 0, team.empty() ? "NULL" : "'" + team + "'"));
        exec("BEGIN");
        for (int n = 0; n < mails; ++n) {
            const std::string mail = fmt::format("{}-m{}", id, n);
            exec(fmt::format(
                "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, "
                "received_at, created_at) VALUES ('{0}', '{1}', 'INBOX', 1, {2}, 't', 't');"
                "INSERT INTO email_attachments (id, email_message_id, part_index, filename, "
                "content_type, size_bytes, created_at) VALUES ('{0}-a', '{0}', 1, 'f', 't', 1, 't');"
                "INSERT INTO email_handling_events (id, email_message_id, created_at) "
                "VALUES ('{0}-e', '{0}', 't');"
                "INSERT INTO email_clean_bodies (email_message_id, cleaner_version, html, "
                "size_bytes, used_at) VALUES ('{0}', 1, 'h', 1, 0);"
                "INSERT INTO sent_email_messages (id, mailbox_id, source_email_message_id, "
                "reply_mode, subject, body_text, status, created_at) "
                "VALUES ('{0}-s', '{1}', '{0}', 'reply', 's', 'b', 'sent', 't');",
                mail, id, n + 1));
        }
        exec("COMMIT");
    }

    std::int64_t count(const std::string& sql) {
        auto stmt = db_->prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        if (!stmt) return -1;
        auto step = stmt->step();
        EXPECT_TRUE(step && *step == Stmt::Step::row) << sql;
        return stmt->column_int64(0);
    }

    // Mail, attachments, handling events and sent records under `id`, and its own row.
    std::string rows_of(const std::string& id) {
        return fmt::format(
            "{} {} {} {} {}",
            count("SELECT count(*) FROM mailbox_connections WHERE id = '" + id + "'"),
            count("SELECT count(*) FROM email_messages WHERE mailbox_id = '" + id + "'"),
            count("SELECT count(*) FROM email_attachments WHERE email_message_id LIKE '" + id + "-%'"),
            count("SELECT count(*) FROM email_handling_events WHERE email_message_id LIKE '" + id + "-%'"),
            count("SELECT count(*) FROM sent_email_messages WHERE mailbox_id = '" + id + "'"));
    }

    std::int64_t mark(const std::string& id, const std::string& email = "", bool personal = false) {
        auto marked = mark_mailboxes_for_removal(*db_, id, email, personal);
        EXPECT_TRUE(marked) << marked.error().full_text();
        return marked.value_or(-1);
    }

    test_support::TempDir dir_;
    std::filesystem::path path_;
    std::optional<Db> db_;
};

TEST_F(MailboxRemovalPass, TakesOnlyTheMarkedRowsWithEverythingUnderThemInShortBatches) {
    mailbox("gone", "ann@example.com", "team-1", true, 45);
    mailbox("legacy", "ann@example.com", "team-2", false, 5);
    mailbox("kept", "bob@example.com", "team-1", true, 7);
    mailbox("linked", "ann@example.com", "team-3", true, 3);
    // A reply sent from the kept mailbox to a mail of the removed one keeps its record.
    exec("UPDATE sent_email_messages SET mailbox_id = 'kept' WHERE id = 'gone-m0-s'");

    // Personal: the unlinked rows of the address go too, whatever their space; linked ones stay.
    EXPECT_EQ(mark("gone", "ann@example.com", true), 2);
    auto pass = remove_marked_mailboxes(path_, kSmallBatches);
    ASSERT_TRUE(pass) << pass.error().full_text();
    EXPECT_EQ(pass->mailboxes, 2);
    EXPECT_EQ(pass->mails, 50);
    EXPECT_GT(pass->batches, 6);
    EXPECT_EQ(rows_of("gone"), "0 0 0 0 0");
    EXPECT_EQ(rows_of("legacy"), "0 0 0 0 0");
    EXPECT_EQ(rows_of("kept"), "1 7 7 7 8");
    EXPECT_EQ(rows_of("linked"), "1 3 3 3 3");
    EXPECT_EQ(count("SELECT count(*) FROM sent_email_messages WHERE id = 'gone-m0-s' AND "
                    "source_email_message_id IS NULL"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM email_clean_bodies"), 10);
    EXPECT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check"), 0);

    // Nothing marked: a pass does nothing.
    auto again = remove_marked_mailboxes(path_, kSmallBatches);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->mailboxes, 0);
    EXPECT_EQ(again->batches, 0);
}

// The pass deletes the rows that refer to a mail itself, with the schema's cascades off; a table
// it does not know of must still lose its rows with the mail.
TEST_F(MailboxRemovalPass, ATableReferringToMailsThatThePassDoesNotKnowLosesItsRowsToo) {
    mailbox("gone", "ann@example.com", "team-1", true, 25);
    mailbox("kept", "bob@example.com", "team-1", true, 3);
    exec("CREATE TABLE mail_notes (mail TEXT NOT NULL REFERENCES email_messages(id) "
         "ON DELETE CASCADE)");
    exec("INSERT INTO mail_notes SELECT id FROM email_messages");
    mark("gone");
    auto pass = remove_marked_mailboxes(path_, kSmallBatches);
    ASSERT_TRUE(pass) << pass.error().full_text();
    EXPECT_EQ(pass->mails, 25);
    EXPECT_EQ(rows_of("gone"), "0 0 0 0 0");
    EXPECT_EQ(count("SELECT count(*) FROM mail_notes"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(MailboxRemovalPass, MarkingPicksTheRightRowsAndKeepsTheFirstTime) {
    mailbox("gone", "ann@example.com", "team-1", true, 0);
    mailbox("legacy", "ann@example.com", "", false, 0);
    // A team space leaves the unlinked row of the address alone.
    EXPECT_EQ(mark("gone", "ann@example.com", false), 1);
    const std::int64_t unmarked =
        count("SELECT count(*) FROM mailbox_connections WHERE removal_started_at IS NULL");
    EXPECT_EQ(unmarked, 1);
    exec("UPDATE mailbox_connections SET removal_started_at = 'first' WHERE id = 'gone'");
    EXPECT_EQ(mark("gone", "ann@example.com", true), 1);  // only the legacy row is new
    EXPECT_EQ(count("SELECT count(*) FROM mailbox_connections WHERE removal_started_at = 'first'"), 1);
    EXPECT_EQ(mark("no-such-row"), 0);
}

TEST_F(MailboxRemovalPass, TheSameAddressConnectedAgainKeepsItsNewMail) {
    mailbox("old", "ann@example.com", "team-1", true, 30);
    EXPECT_EQ(mark("old"), 1);
    // The address may come back in the same space while the old rows are still there, but only
    // once among the rows that stay.
    mailbox("new", "ann@example.com", "team-1", true, 0);
    EXPECT_FALSE(db_->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at, "
                           "team_id) VALUES ('twin', 'ann@example.com', 't', 't', 'team-1')"));
    // The new mailbox fetches a mail with the same numbers as an old one: a row of its own.
    FetchedMessage same{"From: a@example.net\r\nSubject: Hi\r\nMessage-ID: <x@example.net>\r\n\r\nhi\r\n", 1,
                        std::nullopt, false};
    auto stored = store_fetched_messages(*db_, "new", 1, same, std::nullopt);
    ASSERT_TRUE(stored) << stored.error().full_text();
    EXPECT_TRUE(*stored);

    auto pass = remove_marked_mailboxes(path_, kSmallBatches);
    ASSERT_TRUE(pass) << pass.error().full_text();
    EXPECT_EQ(pass->mails, 30);
    EXPECT_EQ(rows_of("old"), "0 0 0 0 0");
    EXPECT_EQ(count("SELECT count(*) FROM email_messages WHERE mailbox_id = 'new'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM mailbox_connections WHERE id = 'new'"), 1);
}

TEST_F(MailboxRemovalPass, AStartTakesUpWhatAnEarlierRunLeftMarked) {
    mailbox("first", "ann@example.com", "team-1", true, 40);
    mailbox("second", "bob@example.com", "team-1", true, 20);
    mailbox("kept", "cat@example.com", "team-1", true, 6);
    mark("first");
    mark("second");
    // The earlier run committed some batches of the first mailbox and then ended.
    exec("DELETE FROM email_messages WHERE rowid IN (SELECT rowid FROM email_messages WHERE "
         "mailbox_id = 'first' LIMIT 25)");

    start_mailbox_removals(path_);
    start_mailbox_removals(path_);  // a second start while the pass runs only asks it to look again
    ASSERT_TRUE(wait_for_mailbox_removals(60s));
    EXPECT_EQ(rows_of("first"), "0 0 0 0 0");
    EXPECT_EQ(rows_of("second"), "0 0 0 0 0");
    EXPECT_EQ(rows_of("kept"), "1 6 6 6 6");
}

// The log may grow to some hundreds of megabytes during a pass; the pass ends with it copied and
// emptied, and nothing of a removed mail is left readable in the file.
TEST_F(MailboxRemovalPass, EndsWithTheLogEmptiedAndNoRemovedMailLeftInTheFile) {
    mailbox("gone", "ann@example.com", "team-1", true, 200);
    mailbox("kept", "bob@example.com", "team-1", true, 5);
    exec("UPDATE email_messages SET body_text = 'body of ' || id || printf('%.3000c', 'x')");
    mark("gone");
    auto pass = remove_marked_mailboxes(path_, kSmallBatches);
    ASSERT_TRUE(pass) << pass.error().full_text();
    EXPECT_EQ(rows_of("kept"), "1 5 5 5 5");
    EXPECT_EQ(std::filesystem::file_size(path_.string() + "-wal"), 0u);

    std::ifstream file(path_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("body of kept-m4"), std::string::npos);
    EXPECT_EQ(bytes.find("gone-m"), std::string::npos);
}

TEST_F(MailboxRemovalPass, AFailedBatchIsLoggedAndTheRestWaitsForTheNextStart) {
    mailbox("gone", "ann@example.com", "team-1", true, 300);
    mark("gone");
    // One mail cannot be deleted: its batch is rolled back, the batches before it stay done.
    exec("CREATE TRIGGER stuck BEFORE DELETE ON email_messages WHEN old.id = 'gone-m250' "
         "BEGIN SELECT RAISE(ABORT, 'stuck mail'); END");
    {
        test_support::LogCapture log;
        start_mailbox_removals(path_);
        ASSERT_TRUE(wait_for_mailbox_removals(60s));
        EXPECT_TRUE(log.contains("[MAILBOX] 删除本机邮件失败：stuck mail")) << log.lines().size();
    }
    const std::int64_t left = count("SELECT count(*) FROM email_messages WHERE mailbox_id = 'gone'");
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 300);
    EXPECT_EQ(count("SELECT count(*) FROM mailbox_connections WHERE id = 'gone' AND "
                    "removal_started_at IS NOT NULL"),
              1);

    exec("DROP TRIGGER stuck");
    start_mailbox_removals(path_);
    ASSERT_TRUE(wait_for_mailbox_removals(60s));
    EXPECT_EQ(rows_of("gone"), "0 0 0 0 0");
}

}  // namespace
}  // namespace corvane

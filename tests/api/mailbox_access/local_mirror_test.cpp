/*
 * Runs upsert, reconcile and relink against a real migrated SQLite file and checks which mailbox
 * rows and mail survive. The fixture seeds rows with raw SQL over its own connection, `db`; the
 * upsert and reconcile calls get `state`, which carries the path of the same file, while the
 * relink call is handed `db` itself. Tests then read the tables back through `db`. Removed
 * mailboxes lose their mail in the background, so a test must wait for the removals before it
 * counts what is gone.
 */
#include "api/mailbox_access/local_mirror.h"

#include <gtest/gtest.h>

#include "app/migrations.h"
#include "mail/mailbox_removal.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test_support::TempDir;

// The personal space has a team id of its own, so a row taken into it ends up with this id and not
// with NULL.
constexpr const char* kLocalMirrorPersonal = "11111111-0000-4000-8000-000000000001";
constexpr const char* kLocalMirrorSales = "22222222-0000-4000-8000-000000000002";

// A migrated database with mirror rows and mail under them.
class LocalMirror : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can use `db` without
    // checking it. TearDown still runs.
    void SetUp() override {
        auto migrated = run_migrations(dir.path() / "quillnest.db");
        ASSERT_TRUE(migrated) << migrated.error().full_text();
        state.db_path = std::make_shared<const std::filesystem::path>(*migrated);
        auto opened = open_database(*migrated);
        ASSERT_TRUE(opened);
        db = std::make_unique<Db>(std::move(*opened));
    }

    // A replaced or vanished mailbox's mail goes in the background, before the folder does.
    void TearDown() override { EXPECT_TRUE(wait_for_mailbox_removals(std::chrono::seconds(60))); }

    // The flag is separate from the id because it changes who may claim legacy rows: the tests
    // expect an unlinked row without a team to be taken over in the personal space and left alone
    // in a team space.
    RequestContext space(const char* team, bool personal) const {
        RequestContext context;
        context.team_id = team;
        context.is_personal = personal;
        return context;
    }

    // A failed ASSERT ends only this helper and not the calling test, so the SQL is printed to
    // show which statement broke.
    void exec(const std::string& sql) {
        auto done = db->exec(sql);
        ASSERT_TRUE(done) << done.error().message << "\n" << sql;
    }

    // A mirror row, created at `order` (older first), with one mail, one attachment, one handling
    // event and one sent record under it.
    void row(const std::string& id, const std::string& email, bool linked,
             std::optional<std::string> team, int order) {
        // `order` must be a single digit: 3 gives 2026-01-03T00:00:00.000Z, and rows() relies on
        // these texts sorting by date.
        std::string created = "2026-01-0" + std::to_string(order) + "T00:00:00.000Z";
        // Values are pasted into the SQL as they are, so ids and addresses must not contain a
        // single quote. Status is not set here, which leaves it to the column's default; the tests
        // read that back as "connected".
        exec("INSERT INTO mailbox_connections (id, email, settings, created_at, updated_at, "
             "server_linked, team_id, sync_cursor) VALUES ('" + id + "', '" + email +
             "', '{\"x\":1}', '" + created + "', '" + created + "', " + (linked ? "1" : "0") +
             ", " + (team ? "'" + *team + "'" : "NULL") + ", '{\"INBOX\":{}}')");
        // Child ids are built from the mailbox id, such as m-g1 and a-g1, so several seeded
        // mailboxes do not collide. Parents go in before their children because of the foreign
        // keys.
        exec("INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
             "created_at) VALUES ('m-" + id + "', '" + id + "', 'INBOX', 1, 1, 'x', 'x')");
        exec("INSERT INTO email_attachments (id, email_message_id, part_index, filename, "
             "content_type, size_bytes, created_at) VALUES ('a-" + id + "', 'm-" + id +
             "', 1, 'f', 't', 1, 'x')");
        exec("INSERT INTO email_handling_events (id, email_message_id, created_at) VALUES ('h-" +
             id + "', 'm-" + id + "', 'x')");
        exec("INSERT INTO sent_email_messages (id, mailbox_id, reply_mode, subject, body_text, "
             "status, created_at) VALUES ('s-" + id + "', '" + id +
             "', 'reply', 's', 'b', 'sent', 'x')");
    }

    std::int64_t count(const std::string& sql) {
        auto stmt = db->prepare(sql);
        EXPECT_TRUE(stmt);
        auto step = stmt->step();
        EXPECT_TRUE(step && *step == Stmt::Step::row);
        return stmt->column_int64(0);
    }

    std::string text(const std::string& sql) {
        auto stmt = db->prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        auto step = stmt->step();
        if (!step || *step != Stmt::Step::row) return "<none>";
        return stmt->column_is_null(0) ? "<null>" : stmt->column_text(0);
    }

    // "id|email|linked|team|status" of every row, oldest first.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        auto stmt = db->prepare(
            "SELECT id, email, server_linked, ifnull(team_id, '-'), status FROM "
            "mailbox_connections ORDER BY created_at, id");
        // A step error ends the loop just like the last row, so it would show up as a list that is
        // too short.
        while (true) {
            auto step = stmt->step();
            if (!step || *step == Stmt::Step::done) break;
            out.push_back(stmt->column_text(0) + "|" + stmt->column_text(1) + "|" +
                          stmt->column_text(2) + "|" + stmt->column_text(3) + "|" +
                          stmt->column_text(4));
        }
        return out;
    }

    // Adds received and sent mail, so a mailbox filled by row() gives 1 + 1 = 2. Attachments and
    // handling events are not in the sum; tests count those separately.
    std::int64_t mail_of(const std::string& id) {
        return count("SELECT (SELECT count(*) FROM email_messages WHERE mailbox_id = '" + id +
                     "') + (SELECT count(*) FROM sent_email_messages WHERE mailbox_id = '" + id +
                     "')");
    }

    const ServerSettings settings{"imap.example.org", 993, true, "smtp.example.org", 465,
                                  SmtpSecurity::tls};
    // Members are destroyed in reverse order, so `db` closes its file before `dir` goes away.
    TempDir dir;
    AppState state;
    std::unique_ptr<Db> db;
};

TEST_F(LocalMirror, UpsertMovesAKnownIdToTheSpaceAndConnectsIt) {
    row("g1", "ann@example.org", true, std::string(kLocalMirrorSales), 1);
    // Without this the row would already be "connected", and the test could not tell whether the
    // upsert sets the status.
    exec("UPDATE mailbox_connections SET status = 'paused'");
    ASSERT_TRUE(upsert_local_mailbox(state, "g1", "ann@example.org", settings,
                                     space(kLocalMirrorPersonal, true)));
    EXPECT_EQ(rows(), std::vector<std::string>{std::string("g1|ann@example.org|1|") +
                                               kLocalMirrorPersonal + "|connected"});
    // The seeded {"x":1} is replaced as a whole, not merged with the new settings.
    EXPECT_EQ(text("SELECT settings FROM mailbox_connections"),
              R"({"host":"imap.example.org","port":993,"secure":true,"smtpHost":"smtp.example.org","smtpPort":465,"smtpSecurity":"tls"})");
    // The sync's own columns are left alone.
    EXPECT_EQ(text("SELECT sync_cursor FROM mailbox_connections"), R"({"INBOX":{}})");
    EXPECT_EQ(mail_of("g1"), 2);
}

TEST_F(LocalMirror, UpsertRelinksALegacyRowOfThePersonalSpaceWithItsMail) {
    row("legacy", "ann@example.org", false, std::nullopt, 1);
    ASSERT_TRUE(upsert_local_mailbox(state, "g1", "ann@example.org", settings,
                                     space(kLocalMirrorPersonal, true)));
    EXPECT_EQ(rows(), std::vector<std::string>{std::string("g1|ann@example.org|1|") +
                                               kLocalMirrorPersonal + "|connected"});
    EXPECT_EQ(mail_of("g1"), 2);
    EXPECT_EQ(mail_of("legacy"), 0);
    // Attachments and events hang on the message id, not on the mailbox. A count of 1 shows that
    // changing the mailbox id did not cascade into deleting them.
    EXPECT_EQ(count("SELECT count(*) FROM email_attachments"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM email_handling_events"), 1);
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
}

TEST_F(LocalMirror, UpsertInATeamSpaceLeavesLegacyRowsAndReplacesALinkedOne) {
    row("legacy", "ann@example.org", false, std::nullopt, 1);
    row("old", "bob@example.org", true, std::string(kLocalMirrorSales), 2);
    ASSERT_TRUE(upsert_local_mailbox(state, "g1", "ann@example.org", settings,
                                     space(kLocalMirrorSales, false)));
    ASSERT_TRUE(upsert_local_mailbox(state, "g2", "bob@example.org", settings,
                                     space(kLocalMirrorSales, false)));
    // Replacing "old" returns before its mail is gone, so the counts below would race with the
    // removal without this wait.
    ASSERT_TRUE(wait_for_mailbox_removals(std::chrono::seconds(60)));
    auto all = rows();
    ASSERT_EQ(all.size(), 3u);
    // The seeded date puts the legacy row first. The two new rows are checked by id further down,
    // so their order does not matter.
    EXPECT_EQ(all[0], "legacy|ann@example.org|0|-|connected");
    EXPECT_EQ(mail_of("legacy"), 2);
    EXPECT_EQ(mail_of("old"), 0);  // its mail went with it; the sync fetches it again
    EXPECT_EQ(count("SELECT count(*) FROM email_attachments"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM mailbox_connections WHERE id IN ('g1', 'g2') AND "
                    "team_id = '" +
                    std::string(kLocalMirrorSales) + "' AND server_linked = 1"),
              2);
}

TEST_F(LocalMirror, ReconcileStatusesSettingsAndCase) {
    row("legacy", "Ann@Example.org", false, std::string(kLocalMirrorSales), 1);
    // "archived" is expected to be stored as "connected" while "paused" is kept. The last field is
    // the settings JSON, where nullptr means a JSON null.
    const std::vector<MailAccountRow> gateway = {
        {"g1", "ann@example.org", "archived", std::nullopt, nullptr},
        {"g2", "cat@example.org", "paused", std::nullopt, {{"host", "h"}, {"ai_note", "n"}}},
    };
    ASSERT_TRUE(reconcile_local_mailboxes(state, gateway, space(kLocalMirrorSales, false), true));
    EXPECT_EQ(text("SELECT status FROM mailbox_connections WHERE id = 'g1'"), "connected");
    EXPECT_EQ(text("SELECT settings FROM mailbox_connections WHERE id = 'g1'"), "null");
    // Keys come back in alphabetical order, not in the order they were given.
    EXPECT_EQ(text("SELECT settings FROM mailbox_connections WHERE id = 'g2'"),
              R"({"ai_note":"n","host":"h"})");
    EXPECT_EQ(text("SELECT status FROM mailbox_connections WHERE id = 'g2'"), "paused");
    // Addresses differing in case are different addresses: the legacy row stays unlinked.
    EXPECT_EQ(text("SELECT server_linked FROM mailbox_connections WHERE id = 'legacy'"), "0");
    EXPECT_EQ(mail_of("legacy"), 2);
}

TEST_F(LocalMirror, ReconcileRelinksUpdatesAndDeletesOnlyInItsSpaceAndOnlyWhenComplete) {
    row("legacy", "ann@example.org", false, std::nullopt, 1);
    row("gone", "bob@example.org", true, std::string(kLocalMirrorPersonal), 2);
    row("team", "cat@example.org", true, std::string(kLocalMirrorSales), 3);
    row("old-legacy", "dan@example.org", false, std::string(kLocalMirrorPersonal), 4);
    // The list names one account, which leaves three rows to judge: "gone" is linked in this
    // space, "team" is linked in another, and "old-legacy" is in this space but not linked. Only
    // "gone" may be deleted.
    const std::vector<MailAccountRow> gateway = {
        {"g1", "ann@example.org", "connected", std::nullopt, nullptr},
    };
    // The last argument says whether the gateway's list is complete. Relinking happens either way,
    // but an account absent from a partial list may still exist, so its row must stay.
    ASSERT_TRUE(
        reconcile_local_mailboxes(state, gateway, space(kLocalMirrorPersonal, true), false));
    EXPECT_EQ(mail_of("g1"), 2);
    EXPECT_EQ(mail_of("gone"), 2) << "an incomplete list deletes nothing";

    ASSERT_TRUE(reconcile_local_mailboxes(state, gateway, space(kLocalMirrorPersonal, true), true));
    ASSERT_TRUE(wait_for_mailbox_removals(std::chrono::seconds(60)));
    auto all = rows();
    ASSERT_EQ(all.size(), 3u);
    // The relinked row still sorts first, so it kept the creation date of the legacy row.
    EXPECT_EQ(all[0], std::string("g1|ann@example.org|1|") + kLocalMirrorPersonal + "|connected");
    EXPECT_EQ(all[1], std::string("team|cat@example.org|1|") + kLocalMirrorSales + "|connected");
    EXPECT_EQ(all[2],
              std::string("old-legacy|dan@example.org|0|") + kLocalMirrorPersonal + "|connected");
    EXPECT_EQ(mail_of("gone"), 0);
    // Four mailboxes were seeded with one attachment each, and only the one under "gone" went: 4 -
    // 1 = 3.
    EXPECT_EQ(count("SELECT count(*) FROM email_attachments"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM email_handling_events"), 3);
}

TEST_F(LocalMirror, AFailedRelinkKeepsTheOldIdAndSwitchesForeignKeysBackOn) {
    row("legacy", "ann@example.org", false, std::nullopt, 1);
    // This row already holds the target id, so the id change must fail on the duplicate.
    row("taken", "bob@example.org", true, std::nullopt, 2);
    auto moved = relink_local_mailbox(*db, "legacy", "taken");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().status, 500);
    EXPECT_EQ(mail_of("legacy"), 2);
    EXPECT_EQ(mail_of("taken"), 2);
    // SQLite keeps this setting per connection, so it has to be read on the same `db` that the
    // relink used.
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
}

}  // namespace
}  // namespace corvane

// Every statement the inbox and the sync prepare against the mail tables, with the index SQLite
// must pick for it on a freshly migrated database. With 100,000 mails a statement that scans the
// mail table, or walks a whole mailbox by the wrong index, reads every raw source it passes
// (the columns it filters on sit behind `raw` in each row): seconds instead of milliseconds.
//
// Each statement is also looked up, literally, among the string literals of the source file that
// prepares it, so the table cannot drift from the code: a changed statement fails here until its
// row is changed too, and its plan checked again.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/migrations.h"
#include "base/database.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

struct Statement {
    const char* file;  // under src/
    std::string sql;   // as prepared; a statement built with an "IN (" list ends there
    std::vector<std::string> plan;  // each must be in the plan's detail lines, in any order
};

const std::string kById = "USING INDEX sqlite_autoindex_email_messages_1 (id=?)";
const std::string kByIdCovering = "USING COVERING INDEX sqlite_autoindex_email_messages_1 (id=?)";

const std::vector<Statement>& statements() {
    static const std::vector<Statement> list = {
        // Storing fetched mail (the sync pass, the backfill, a mail fetched on demand).
        {"mail/store_message.cpp",
         "SELECT id FROM email_messages WHERE mailbox_id = ?1 AND folder = ?2 AND mail_id = ?3 "
         "AND uid_validity <> ?4 AND subject = ?5 AND sender_address = ?6 AND NOT EXISTS "
         "(SELECT 1 FROM email_messages WHERE mailbox_id = ?1 AND folder = ?2 AND uid_validity = ?4 "
         "AND uid = ?7) ORDER BY +received_at DESC LIMIT 1",
         {"USING INDEX email_messages_mail_id (mailbox_id=? AND mail_id=?)",
          "USING COVERING INDEX sqlite_autoindex_email_messages_2 (mailbox_id=? AND folder=? AND "
          "uid_validity=? AND uid=?)"}},
        {"mail/store_message.cpp",
         "SELECT id FROM email_messages WHERE +mailbox_id = ?1 AND +folder = ?2 AND rfc_message_id = ?3 "
         "AND +mail_id IS NOT NULL AND uid_validity <> ?4 AND subject = ?5 AND sender_address = ?6 AND NOT EXISTS "
         "(SELECT 1 FROM email_messages WHERE mailbox_id = ?1 AND folder = ?2 AND uid_validity = ?4 "
         "AND uid = ?7) ORDER BY +received_at DESC LIMIT 1",
         {"USING INDEX email_messages_rfc_id (rfc_message_id=?)",
          "USING COVERING INDEX sqlite_autoindex_email_messages_2 (mailbox_id=? AND folder=? AND "
          "uid_validity=? AND uid=?)"}},
        {"mail/store_message.cpp",
         "UPDATE email_messages SET uid_validity = ?2, uid = ?3, registered = 0 WHERE id = ?1",
         {kById}},
        {"mail/sync_pass.cpp", "SELECT EXISTS (SELECT 1 FROM email_messages WHERE id = ?1)",
         {kByIdCovering}},
        {"mail/inbox_backfill.cpp",
         "SELECT uid FROM email_messages WHERE mailbox_id = ?1 AND folder = ?2 AND uid_validity = ?3",
         {"USING COVERING INDEX sqlite_autoindex_email_messages_2 (mailbox_id=? AND folder=? AND "
          "uid_validity=?)"}},
        // Registration of stored mail with the gateway, and the id it gets there.
        {"mail/mail_records.cpp",
         "SELECT uid_validity, uid, rfc_message_id, in_reply_to, references_header, subject, "
         "sender_name, sender_address, to_recipients, cc_recipients, bcc_recipients, reply_to, "
         "received_at, has_attachments, is_read, raw, mail_id FROM email_messages WHERE id = ?1 AND "
         "registered = 0",
         {kById}},
        {"mail/mail_records.cpp",
         "SELECT id, uid_validity, uid FROM email_messages INDEXED BY "
         "email_messages_unregistered WHERE mailbox_id = ?1 AND registered = 0 AND purged_at "
         "IS NULL ORDER BY received_at",
         {"USING INDEX email_messages_unregistered (mailbox_id=?)"}},
        {"mail/mail_records.cpp", "UPDATE email_messages SET id = ?2 WHERE id = ?1", {kById}},
        {"mail/mail_records.cpp",
         "UPDATE email_attachments SET email_message_id = ?2 WHERE email_message_id = ?1",
         {"USING INDEX email_attachments_email (email_message_id=?)"}},
        {"mail/mail_records.cpp",
         "UPDATE email_handling_events SET email_message_id = ?2 WHERE email_message_id = ?1",
         {"USING INDEX email_handling_events_email (email_message_id=?)"}},
        {"mail/mail_records.cpp",
         "UPDATE sent_email_messages SET source_email_message_id = ?2 WHERE "
         "source_email_message_id = ?1",
         {"USING INDEX sent_email_messages_source (source_email_message_id=?)"}},
        {"mail/mail_records.cpp", "UPDATE email_messages SET registered = 1 WHERE id = ?1", {kById}},
        // The bin: the sweep and purge of every round, deletions and restores made elsewhere.
        {"mail/mail_records.cpp",
         "SELECT id FROM email_messages WHERE deleted_at IS NOT NULL AND purged_at IS NULL AND "
         "deleted_at < ?1 AND registered = ?2",
         {"USING INDEX email_messages_in_bin (deleted_at>? AND deleted_at<?)"}},
        {"mail/mail_records.cpp", "DELETE FROM email_attachments WHERE email_message_id = ?1",
         {"USING INDEX email_attachments_email (email_message_id=?)"}},
        {"mail/mail_records.cpp",
         "UPDATE email_messages SET raw = NULL, body_text = NULL, body_html = NULL, "
         "body_preview = NULL, purged_at = ?2\n         WHERE id = ?1 AND deleted_at IS NOT "
         "NULL AND purged_at IS NULL",
         {kById}},
        {"mail/mail_records.cpp",
         "UPDATE email_messages SET deleted_at = ?2 WHERE id = ?1 AND registered = 1 AND "
         "deleted_at IS NULL",
         {kById}},
        {"mail/mail_records.cpp",
         "SELECT EXISTS (SELECT 1 FROM email_messages WHERE id = ?1 AND registered = 1 AND "
         "deleted_at IS NOT NULL)",
         {kById}},
        {"mail/mail_records.cpp",
         "SELECT id FROM email_messages\n             WHERE registered = 1 AND deleted_at IS NOT "
         "NULL AND purged_at IS NULL AND +mailbox_id IN (",
         {"USING INDEX email_messages_in_bin (deleted_at>?)"}},
        {"mail/mail_records.cpp",
         "UPDATE email_messages SET deleted_at = NULL WHERE id = ?1 AND purged_at IS NULL", {kById}},
        // The inbox list and detail: previews of the page's mails.
        {"api/inbox/items.cpp",
         "SELECT id, body_preview FROM email_messages WHERE body_preview IS NOT NULL AND id IN (",
         {kById}},
        // A mail's body, its source and the checks before them.
        {"api/emails/source.cpp", "SELECT purged_at IS NOT NULL FROM email_messages WHERE id = ?1",
         {kById}},
        {"api/emails/source.cpp",
         "SELECT id FROM email_messages WHERE mailbox_id = ?1 AND folder = 'INBOX' AND "
         "uid_validity = ?2 AND uid = ?3",
         {"USING INDEX sqlite_autoindex_email_messages_2 (mailbox_id=? AND folder=? AND "
          "uid_validity=? AND uid=?)"}},
        {"api/emails/source.cpp",
         "SELECT body_text, typeof(body_html) != 'null' FROM email_messages WHERE id = ?1",
         {kById}},
        {"api/emails/source.cpp", "SELECT body_html FROM email_messages WHERE id = ?1", {kById}},
        {"api/emails/source.cpp", "SELECT raw FROM email_messages WHERE id = ?1", {kById}},
        {"api/emails/source.cpp", "SELECT purged_at IS NULL FROM email_messages WHERE id = ?1",
         {kById}},
        {"api/attachments/attachments.cpp", "SELECT raw FROM email_messages WHERE id = ?1", {kById}},
        // Deleting and restoring from the inbox, the bin's list.
        {"api/emails/deletion.cpp",
         "UPDATE email_messages SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL", {kById}},
        {"api/emails/deletion.cpp",
         "UPDATE email_messages SET deleted_at = NULL WHERE id = ?1 AND purged_at IS NULL", {kById}},
        {"api/emails/deletion_bin.cpp", "SELECT body_preview FROM email_messages WHERE id = ?1",
         {kById}},
        {"api/emails/deletion_bin.cpp",
         "SELECT body_text, body_html FROM email_messages WHERE id = ?1 AND purged_at IS NULL",
         {kById}},
        // A removed mailbox's mail, one batch at a time: picked newest first through the index
        // by time, then its dependent rows and the mails by that list.
        {"mail/mailbox_removal.cpp",
         "INSERT INTO temp.removal_batch (mail_rowid, id) SELECT rowid, id FROM email_messages "
         "WHERE mailbox_id = ?1 ORDER BY received_at DESC LIMIT ?2",
         {"USING INDEX email_messages_mailbox (mailbox_id=?)"}},
        {"mail/mailbox_removal.cpp",
         "DELETE FROM email_attachments WHERE email_message_id IN (SELECT id FROM temp.removal_batch)",
         {"USING INDEX email_attachments_email (email_message_id=?)"}},
        {"mail/mailbox_removal.cpp",
         "DELETE FROM email_clean_bodies WHERE email_message_id IN (SELECT id FROM temp.removal_batch)",
         {"USING INDEX sqlite_autoindex_email_clean_bodies_1 (email_message_id=?)"}},
        {"mail/mailbox_removal.cpp",
         "DELETE FROM email_handling_events WHERE email_message_id IN "
         "(SELECT id FROM temp.removal_batch)",
         {"USING INDEX email_handling_events_email (email_message_id=?)"}},
        {"mail/mailbox_removal.cpp",
         "UPDATE sent_email_messages SET source_email_message_id = NULL WHERE "
         "source_email_message_id IN (SELECT id FROM temp.removal_batch)",
         {"USING INDEX sent_email_messages_source (source_email_message_id=?)"}},
        {"mail/mailbox_removal.cpp",
         "DELETE FROM email_messages WHERE rowid IN (SELECT mail_rowid FROM temp.removal_batch)",
         {"USING INTEGER PRIMARY KEY (rowid=?)"}},
        // The same by the cascades, for a schema the pass's list of dependents does not match.
        {"mail/mailbox_removal.cpp",
         "DELETE FROM email_messages WHERE rowid IN "
         "(SELECT rowid FROM email_messages WHERE mailbox_id = ?1 LIMIT ?2)",
         {"(mailbox_id=?)", "USING INTEGER PRIMARY KEY (rowid=?)"}},
    };
    return list;
}

// The string literals of a C++ source, adjacent ones joined as the compiler joins them, with
// the escapes the statements use (\n, \", \\) decoded.
std::set<std::string> joined_literals(const std::string& source) {
    std::set<std::string> literals;
    std::string current;
    bool open = false;  // a literal run is being collected
    std::size_t at = 0;
    while (at < source.size()) {
        const char c = source[at];
        if (c == '/' && at + 1 < source.size() && source[at + 1] == '/') {
            at = source.find('\n', at);
            if (at == std::string::npos) break;
            continue;
        }
        // A character literal, so its quote is not taken for a string's; not a digit separator.
        if (c == '\'' && (at == 0 || !std::isalnum(static_cast<unsigned char>(source[at - 1])))) {
            const std::size_t close = source.find('\'', at + (source[at + 1] == '\\' ? 3 : 2));
            if (close == std::string::npos) break;
            at = close + 1;
            continue;
        }
        if (c == '"') {
            for (++at; at < source.size() && source[at] != '"'; ++at) {
                if (source[at] == '\\' && at + 1 < source.size()) {
                    ++at;
                    current += source[at] == 'n' ? '\n' : source[at];
                } else {
                    current += source[at];
                }
            }
            ++at;
            open = true;
            continue;
        }
        if (open && !std::isspace(static_cast<unsigned char>(c))) {
            literals.insert(current);
            current.clear();
            open = false;
        }
        ++at;
    }
    if (open) literals.insert(current);
    return literals;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StatementIndexes, EachStatementIsTheOneItsFilePrepares) {
    for (const Statement& s : statements()) {
        const std::string path = std::string(test_support::source_dir()) + "/src/" + s.file;
        const std::set<std::string> literals = joined_literals(file_text(path));
        ASSERT_FALSE(literals.empty()) << path;
        const bool built = s.sql.ends_with("IN (");
        bool found = false;
        for (const std::string& literal : literals)
            found = found || (built ? literal.starts_with(s.sql) : literal == s.sql);
        EXPECT_TRUE(found) << s.file << " no longer prepares:\n" << s.sql;
    }
}

// Whether SQLite reads the table row after the index entry (a covering index saves it) varies
// with its version and the columns a statement touches; which index it searches is the point.
std::string without_covering(std::string text) {
    for (auto at = text.find("COVERING "); at != std::string::npos; at = text.find("COVERING "))
        text.erase(at, 9);
    return text;
}

TEST(StatementIndexes, EachStatementUsesItsIndexOnAMigratedDatabase) {
    test_support::TempDir dir;
    auto path = run_migrations(dir.path() / "quillnest.db");
    ASSERT_TRUE(path) << path.error().full_text();
    auto db = open_database(*path);
    ASSERT_TRUE(db);
    // The mailbox removal's list of one batch, a table of its own connection.
    ASSERT_TRUE(db->exec("CREATE TEMP TABLE removal_batch (mail_rowid INTEGER PRIMARY KEY, id TEXT NOT NULL)"));
    for (const Statement& s : statements()) {
        const std::string sql = s.sql.ends_with("IN (") ? s.sql + "?, ?)" : s.sql;
        auto plan = db->prepare("EXPLAIN QUERY PLAN " + sql);
        ASSERT_TRUE(plan) << sql << "\n" << plan.error().full_text();
        std::string details;
        for (;;) {
            auto step = plan->step();
            ASSERT_TRUE(step) << sql;
            if (*step == Stmt::Step::done) break;
            details += without_covering(plan->column_text(3)) + "\n";
        }
        for (const std::string& wanted : s.plan)
            EXPECT_NE(details.find(without_covering(wanted)), std::string::npos)
                << sql << "\nwanted: " << wanted << "\nplan:\n" << details;
        for (const char* table : {"email_messages", "email_attachments", "email_handling_events"})
            EXPECT_EQ(details.find(std::string("SCAN ") + table), std::string::npos)
                << sql << "\nscans " << table << ":\n" << details;
    }
}

}  // namespace
}  // namespace corvane

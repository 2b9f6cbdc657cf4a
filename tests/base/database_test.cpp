/*
 * Checks the SQLite wrapper and the schema migrations on database files in a temporary folder. The
 * first group covers binding, error texts, transaction guards and waiting for locks. The migration
 * tests often build a file at an older version with prepare_file, add rows through a connection
 * that is closed again, call run_migrations with the path and read the outcome through a new
 * connection. Helpers that return values throw on failure, and GoogleTest reports the exception as
 * a failed test.
 */
#include "base/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/mail_id.h"
#include "app/migrations.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string, and the finished name is read back from it.
        std::string pattern = (fs::temp_directory_path() / "corvane-db-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code does not throw on a file-system error; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets or clears an environment variable for one scope, restoring it afterwards.
class ScopedEnv {
public:
    // The name pointer is stored and used again in the destructor, so it must outlive this object;
    // the tests pass string literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied, because the pointer from getenv may stop being valid once
        // setenv changes the variable.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // An empty optional means that the variable did not exist before, which differs from one
        // that was set to an empty string.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Throws because ASSERT macros work only in functions that return void. The connection is moved
// out of the result, so the caller owns it.
Db open_or_die(const fs::path& path) {
    auto db = open_database(path);
    if (!db) throw std::runtime_error(db.error().full_text());
    return std::move(*db);
}

void exec_or_die(Db& db, std::string_view sql) {
    auto done = db.exec(sql);
    if (!done) throw std::runtime_error(done.error().full_text());
}

// Reads the first column of the first row and ignores further rows. A query without a row throws,
// so it cannot be mistaken for a count of zero.
std::int64_t count(Db& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error().full_text());
    auto step = stmt->step();
    if (!step || *step != Stmt::Step::row) throw std::runtime_error("no row: " + sql);
    return stmt->column_int64(0);
}

// Collects the first column of each row as text. A failing step throws, so an empty list means
// that the query had no rows.
std::vector<std::string> strings(Db& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error().full_text());
    std::vector<std::string> out;
    while (true) {
        auto step = stmt->step();
        if (!step) throw std::runtime_error(step.error().full_text());
        if (*step == Stmt::Step::done) return out;
        out.push_back(stmt->column_text(0));
    }
}

std::vector<int> versions(Db& db) {
    std::vector<int> out;
    for (const auto& v : strings(db, "SELECT version FROM schema_migrations ORDER BY version"))
        out.push_back(std::stoi(v));
    return out;
}

// The newest schema version; a new migration raises it.
constexpr int kLatestVersion = 18;

// Both ends are included: range(1, 3) gives 1, 2, 3. If from is greater than to, the list is
// empty.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int v = from; v <= to; ++v) out.push_back(v);
    return out;
}

// An empty result tells the tests that no table or index has this name. The name goes into the SQL
// unescaped, so it must not contain a quote.
std::string schema_sql(Db& db, const std::string& name) {
    auto rows = strings(db, "SELECT sql FROM sqlite_master WHERE name = '" + name + "'");
    return rows.empty() ? "" : rows.front();
}

// Builds an older file: only the listed versions, through the real scripts and runner.
void prepare_file(const fs::path& path, const std::vector<int>& wanted) {
    std::vector<Migration> chosen;
    // The scripts keep the order of migration_list() whatever the order in wanted, and a wanted
    // version that is not in the list is ignored without an error.
    for (const Migration& m : migration_list()) {
        if (std::find(wanted.begin(), wanted.end(), m.version) != wanted.end()) chosen.push_back(m);
    }
    // This connection closes when the function returns, so a later run_migrations starts on a file
    // that nobody here holds open.
    Db db = open_or_die(path);
    auto applied = apply_migrations(db, chosen);
    if (!applied) throw std::runtime_error(applied.error().full_text());
}

class DatabaseTest : public ::testing::Test {
protected:
    TempDir dir;
    // db_path is initialised from dir, so dir must stay declared before it. Both outlive the test
    // body, and connections opened there are closed before the folder is removed.
    fs::path db_path = dir.path() / "quillnest.db";
};

// ---- the wrapper ----

TEST_F(DatabaseTest, BindsAndReadsEveryKind) {
    Db db = open_or_die(db_path);
    // The columns have no declared type, so SQLite converts nothing on insert and typeof() below
    // reports the kind that was bound.
    exec_or_die(db, "CREATE TABLE t (a, b, c, d, e, f, g)");
    auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    ASSERT_TRUE(insert);
    // The explicit length keeps the zero byte and what follows it; building the string from the
    // literal alone would stop after "x".
    const std::string text_with_nul("x\0y", 3);
    const std::string bytes("\0\xff\x01", 3);
    const std::optional<std::string> none;
    // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
    // fit a signed 64-bit literal before the minus is applied. Both std::nullopt and an empty
    // optional become NULL, and true is stored as 1.
    ASSERT_TRUE(insert->bind_all(text_with_nul, Blob{bytes}, std::int64_t{-9223372036854775807 - 1},
                                 2.5, std::nullopt, none, true));
    ASSERT_TRUE(insert->run());
    EXPECT_EQ(db.changes(), 1);
    // Reused with new values after a reset; an empty text stays text, not NULL.
    insert->reset();
    ASSERT_TRUE(insert->bind_all("", Blob{""}, 7, 0.0, std::optional<std::string>("s"),
                                 std::optional<std::int64_t>(3), false));
    ASSERT_TRUE(insert->run());

    // The typeof columns follow the seven values, so index 7 belongs to a, 8 to b, 9 to e and 10
    // to f.
    auto read = db.prepare(
        "SELECT a, b, c, d, e, f, g, typeof(a), typeof(b), typeof(e), typeof(f) FROM t ORDER BY "
        "rowid");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->step().value(), Stmt::Step::row);
    EXPECT_EQ(read->column_text(0), text_with_nul);
    EXPECT_EQ(read->column_bytes(1), bytes);
    EXPECT_EQ(read->column_int64(2), -9223372036854775807 - 1);
    EXPECT_EQ(read->column_double(3), 2.5);
    EXPECT_TRUE(read->column_is_null(4));
    EXPECT_EQ(read->column_optional_text(5), std::nullopt);
    EXPECT_EQ(read->column_int64(6), 1);
    EXPECT_EQ(read->column_text(7), "text");
    EXPECT_EQ(read->column_text(8), "blob");
    EXPECT_EQ(read->column_text(10), "null");

    ASSERT_EQ(read->step().value(), Stmt::Step::row);
    EXPECT_EQ(read->column_text(7), "text");
    // A blob of length zero also keeps its kind and does not turn into NULL.
    EXPECT_EQ(read->column_text(8), "blob");
    EXPECT_EQ(read->column_optional_text(4), "s");
    EXPECT_EQ(read->column_optional_int64(5), 3);
    EXPECT_EQ(read->column_int64(6), 0);
    EXPECT_EQ(read->step().value(), Stmt::Step::done);
}

TEST_F(DatabaseTest, FailuresCarrySqliteMessages) {
    Db db = open_or_die(db_path);
    // The syntax error already appears when the statement is prepared, before any step, and the
    // text is SQLite's own message without a prefix.
    auto bad = db.prepare("SELEC 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().full_text(), "near \"SELEC\": syntax error");

    exec_or_die(db, "CREATE TABLE t (id TEXT PRIMARY KEY)");
    // No transaction is open, so each statement commits by itself; that is why the first insert
    // outlives the failure of the second.
    auto batch = db.exec(
        "INSERT INTO t VALUES ('a'); INSERT INTO t VALUES ('a'); "
        "INSERT INTO t VALUES ('b')");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().full_text(), "UNIQUE constraint failed: t.id");
    // The batch stops at the failing statement; the one before it stays done.
    EXPECT_EQ(strings(db, "SELECT id FROM t"), std::vector<std::string>{"a"});

    // SELECT EXISTS yields one row holding 0 or 1, so an id that is not there gives false and not
    // an error.
    auto exists = db.query_exists("SELECT EXISTS (SELECT 1 FROM t WHERE id = ?1)", "a");
    ASSERT_TRUE(exists);
    EXPECT_TRUE(*exists);
    EXPECT_FALSE(db.query_exists("SELECT EXISTS (SELECT 1 FROM t WHERE id = ?1)", "b").value());
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
    Db db = open_or_die(db_path);
    exec_or_die(db, "CREATE TABLE t (id TEXT PRIMARY KEY)");
    {
        // The guard needs a name so that it lives until the end of the block. It goes out of scope
        // without a commit, which undoes the insert.
        auto tx = begin_immediate(db);
        ASSERT_TRUE(tx);
        exec_or_die(db, "INSERT INTO t VALUES ('dropped')");
    }
    {
        // A deferred transaction takes the write lock at its first write, here the insert, while
        // an immediate one takes it at the start.
        auto tx = begin_deferred(db);
        ASSERT_TRUE(tx);
        exec_or_die(db, "INSERT INTO t VALUES ('kept')");
        ASSERT_TRUE(tx->commit());
    }
    {
        // SQLite's own rollback (here: an explicit one) leaves nothing for the guard to undo.
        auto tx = begin_immediate(db);
        ASSERT_TRUE(tx);
        exec_or_die(db, "ROLLBACK");
    }
    EXPECT_EQ(strings(db, "SELECT id FROM t"), std::vector<std::string>{"kept"});
}

TEST_F(DatabaseTest, OpensWithTheConnectionSettings) {
    Db db = open_or_die(db_path);
    // SQLite keeps the foreign_keys setting per connection, not in the file, so it has to be
    // switched on at each open. The cascades tested further down depend on it.
    EXPECT_EQ(count(db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(db.busy_wait_ms(), 10000);

    // SQLite creates a missing database file but not a missing folder, which makes this open fail.
    // The message carries the path and SQLite's reason.
    const fs::path missing = dir.path() / "no-such-folder" / "quillnest.db";
    auto failed = open_database(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(),
              "打开本地数据库失败：" + missing.string() + ": unable to open database file");
}

// A connection waits for a lock another one holds as long as its busy wait allows, and goes on
// once the lock is released; with no wait, or once the wait has passed, it is refused as busy.
TEST_F(DatabaseTest, WaitsForALockUpToItsBusyWait) {
    Db holder = open_or_die(db_path);
    exec_or_die(holder, "CREATE TABLE t (a)");
    Db other = open_or_die(db_path);
    // An immediate transaction holds the write lock from here until the commit below, although it
    // writes nothing.
    auto held = begin_immediate(holder);
    ASSERT_TRUE(held);

    for (int wait : {0, 20}) {
        other.set_busy_wait(wait);
        EXPECT_EQ(other.busy_wait_ms(), wait);
        auto refused = begin_immediate(other);
        ASSERT_FALSE(refused) << wait;
        EXPECT_NE(refused.error().full_text().find("locked"), std::string::npos)
            << refused.error().full_text();
    }

    other.set_busy_wait(kDatabaseBusyTimeoutMs);
    // The promise tells the main thread that the writer is about to ask for the lock. The outcome
    // does not depend on who is faster: if the commit comes first, the writer simply finds the
    // lock free.
    std::promise<void> waiting;
    std::optional<bool> began;
    std::thread writer([&] {
        waiting.set_value();
        auto tx = begin_immediate(other);
        // True requires both the begin and the commit to succeed. The value is read after join(),
        // so it needs no lock of its own.
        began = tx && tx->commit();
    });
    waiting.get_future().wait();
    ASSERT_TRUE(held->commit());
    writer.join();
    EXPECT_EQ(began, true);
}

// ---- migrations ----

TEST_F(DatabaseTest, FreshFileGetsEveryVersionAndOneProfile) {
    ::testing::internal::CaptureStderr();
    auto migrated = run_migrations(db_path);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(migrated) << migrated.error().full_text();
    EXPECT_EQ(*migrated, db_path);
    // The journal mode is mentioned in the log when the switch to WAL is refused, so its absence
    // shows that the switch went through.
    EXPECT_EQ(logged.find("journal_mode"), std::string::npos) << logged;

    Db db = open_or_die(db_path);
    EXPECT_EQ(versions(db), range(1, kLatestVersion));
    for (const auto& at : strings(db, "SELECT applied_at FROM schema_migrations")) {
        ASSERT_TRUE(parse_rfc3339(at)) << at;
        // Parsing and formatting again gives the same text only if it was already in the form that
        // format_rfc3339_millis writes, so this pins the stored format as well as its validity.
        EXPECT_EQ(format_rfc3339_millis(*parse_rfc3339(at)), at);
    }
    // WAL mode is recorded in the database file, so a new connection sees it without asking for
    // it.
    EXPECT_EQ(strings(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(count(db, "PRAGMA foreign_keys"), 1);

    ASSERT_EQ(count(db, "SELECT count(*) FROM profile"), 1);
    const std::string id = strings(db, "SELECT id FROM profile").front();
    EXPECT_TRUE(is_uuid(id));
    EXPECT_EQ(id, ascii_lower(id));
    EXPECT_EQ(count(db, "SELECT count(*) FROM profile WHERE email IS NULL"), 1);
}

TEST_F(DatabaseTest, FinalSchemaHasTheOwnersColumnsInOrder) {
    ASSERT_TRUE(run_migrations(db_path));
    Db db = open_or_die(db_path);
    // Each entry lists a table's columns in their stored order, separated by spaces. A migration
    // that adds, drops or moves a column has to change the matching entry.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"profile", "id display_name email created_at"},
        {"mailbox_connections",
         "id provider email status settings sync_cursor last_synced_at last_error created_at "
         "updated_at server_linked team_id removal_started_at"},
        {"email_messages",
         "id mailbox_id folder uid_validity uid rfc_message_id in_reply_to references_header "
         "subject sender_name sender_address to_recipients cc_recipients bcc_recipients reply_to "
         "received_at body_preview body_text body_html has_attachments is_read size_bytes raw "
         "processing_status ai_labels importance importance_score ai_summary ai_reason "
         "action_type handling_state done_source snooze_until state_changed_at state_actor_type "
         "state_reason deleted_at purged_at created_at labels_edited_at registered mail_id"},
        {"email_attachments",
         "id email_message_id part_index filename content_type content_id is_inline size_bytes "
         "created_at server_id content_hash extracted_text processed attempts retry_at"},
        {"email_handling_events", "id email_message_id created_at"},
        {"sent_email_messages",
         "id mailbox_id source_email_message_id reply_mode to_recipients cc_recipients "
         "bcc_recipients subject body_text body_html attachments signature_text status "
         "error_message message_id sent_at created_at"},
        {"mail_signatures", "email html images updated_at"},
        {"email_labels",
         "key parent_key name description examples color enabled allow_overlap visibility "
         "visible_profile_ids sort_order created_at updated_at"},
        {"mail_auto_no_action_rules", "id name enabled priority conditions created_at updated_at"},
        {"orl_reclassify_jobs",
         "team_id organization_id label_keys subjects include_untagged cursor created_at "
         "updated_at"},
        {"page_cache", "owner path grp status content_type body at used_at"},
        {"mail_tidy_jobs",
         "id team_id organization_id profile_id steps scope state phase cursor_id total processed "
         "counters failed_ids note created_at updated_at finished_at"},
        {"mail_tidy_group_items",
         "job_id email_id queue_job_id status error created_at updated_at"},
        {"email_clean_bodies", "email_message_id cleaner_version html size_bytes used_at"},
        {"schema_migrations", "version applied_at"},
    };
    for (const auto& [table, expected] : tables) {
        std::string columns;
        for (const auto& name : strings(db, "SELECT name FROM pragma_table_info('" + table + "')"))
            columns += (columns.empty() ? "" : " ") + name;
        EXPECT_EQ(columns, expected) << table;
    }
    // Comparing the number of tables catches a new table that has no entry in the list above,
    // which the loop alone would miss.
    EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
              std::int64_t(tables.size()));

    // Every reference with its action; the rebuilt mailbox table is still the target.
    EXPECT_EQ(strings(db,
                      "SELECT m.name || '.' || f.\"from\" || '>' || f.\"table\" || '.' || f.\"to\" "
                      "|| ' ' || f.on_delete FROM sqlite_master m, pragma_foreign_key_list(m.name) "
                      "f WHERE m.type = 'table' ORDER BY 1"),
              (std::vector<std::string>{
                  "email_attachments.email_message_id>email_messages.id CASCADE",
                  "email_clean_bodies.email_message_id>email_messages.id CASCADE",
                  "email_handling_events.email_message_id>email_messages.id CASCADE",
                  "email_labels.parent_key>email_labels.key NO ACTION",
                  "email_messages.mailbox_id>mailbox_connections.id CASCADE",
                  "mail_tidy_group_items.job_id>mail_tidy_jobs.id CASCADE",
                  "sent_email_messages.mailbox_id>mailbox_connections.id CASCADE",
                  "sent_email_messages.source_email_message_id>email_messages.id SET NULL",
              }));

    // Indexes that SQLite creates itself for PRIMARY KEY and UNIQUE have no SQL text, so the
    // filter leaves just those made by the scripts.
    const std::set<std::string> indexes = [&] {
        auto names =
            strings(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
        return std::set<std::string>(names.begin(), names.end());
    }();
    EXPECT_EQ(
        indexes,
        (std::set<std::string>{
            "email_messages_received", "email_messages_state", "email_messages_mailbox",
            "email_messages_rfc_id", "email_attachments_email", "email_handling_events_email",
            "sent_email_messages_source", "email_messages_unregistered", "email_messages_mail_id",
            "email_attachments_server", "mailbox_connections_space_email", "idx_page_cache_used",
            "mail_tidy_jobs_active", "mail_tidy_jobs_team", "mail_tidy_group_items_status", "email_messages_in_bin",
            "email_clean_bodies_used"}));

    // The checks hold: a state outside the list is refused.
    exec_or_die(db,
                "INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES "
                "('m1', 'a@x', 't', 't')");
    EXPECT_FALSE(db.exec("UPDATE mailbox_connections SET status = 'gone' WHERE id = 'm1'"));
    exec_or_die(db,
                "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, "
                "received_at, created_at) VALUES ('e1', 'm1', 'INBOX', 1, 1, 't', 't')");
    EXPECT_FALSE(db.exec("UPDATE email_messages SET handling_state = 'lost' WHERE id = 'e1'"));
    // The id is new, but mailbox, folder, uid_validity and uid repeat those of e1, and that
    // combination may occur once.
    EXPECT_FALSE(db.exec(
        "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
        "created_at) VALUES ('e2', 'm1', 'INBOX', 1, 1, 't', 't')"));
}

TEST_F(DatabaseTest, OnlyMissingVersionsRun) {
    // Versions 1 to 11 are in place, so the run has 12 to 18 left to apply.
    prepare_file(db_path, range(1, 11));
    std::vector<std::string> before;
    {
        Db db = open_or_die(db_path);
        before = strings(db, "SELECT applied_at FROM schema_migrations ORDER BY version");
        exec_or_die(db,
                    "INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES "
                    "('m1', 'a@x', 't', 't')");
    }
    ASSERT_TRUE(run_migrations(db_path));

    Db db = open_or_die(db_path);
    EXPECT_EQ(versions(db), range(1, kLatestVersion));
    // Unchanged times show that the first eleven versions were neither run nor recorded a second
    // time.
    EXPECT_EQ(strings(db,
                      "SELECT applied_at FROM schema_migrations WHERE version <= 11 ORDER BY "
                      "version"),
              before);
    EXPECT_NE(schema_sql(db, "page_cache").find("PRIMARY KEY (owner, path)"), std::string::npos);
    EXPECT_EQ(count(db, "SELECT count(*) FROM page_cache"), 0);
    EXPECT_EQ(count(db, "SELECT count(*) FROM mailbox_connections"), 1);
}

TEST_F(DatabaseTest, EachVersionIsLookedUpOnItsOwn) {
    std::vector<int> without_12 = range(1, kLatestVersion);
    // Leaves a gap below the highest version. A runner that compared only with the newest recorded
    // version would see 13 and never apply 12.
    without_12.erase(std::find(without_12.begin(), without_12.end(), 12));
    without_12.resize(12);  // 1..11 and 13
    prepare_file(db_path, without_12);
    {
        Db db = open_or_die(db_path);
        // This row sits in a table that version 13 created; it is counted after the run to show
        // that the table was left alone.
        exec_or_die(db,
                    "INSERT INTO mail_tidy_jobs (id, team_id, organization_id, profile_id, steps, "
                    "scope, created_at, updated_at) VALUES ('j1', 't', 'o', 'p', '[]', '{}', 't', "
                    "'t')");
    }
    // 13's CREATE TABLE would fail on the existing table: success shows it was skipped.
    auto migrated = run_migrations(db_path);
    ASSERT_TRUE(migrated) << migrated.error().full_text();
    Db db = open_or_die(db_path);
    EXPECT_EQ(versions(db), range(1, kLatestVersion));
    EXPECT_EQ(count(db, "SELECT count(*) FROM mail_tidy_jobs"), 1);
}

TEST_F(DatabaseTest, RefusedWalIsLoggedAndTheRunGoesOn) {
    // Without shared memory (the "unix-none" VFS) SQLite cannot use WAL and keeps its old mode.
    const std::string uri = "file:" + db_path.string() + "?vfs=unix-none";
    ::testing::internal::CaptureStderr();
    auto migrated = run_migrations(uri);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(migrated) << migrated.error().full_text();
    // The URI is handed back exactly as it was given, just as a plain path is.
    EXPECT_EQ(migrated->string(), uri);
    // The log line ends with the mode that SQLite stayed in, here "delete".
    EXPECT_NE(logged.find("[DB] journal_mode 没能切到 WAL：delete\n"), std::string::npos) << logged;

    Db db = open_or_die(uri);
    EXPECT_EQ(versions(db), range(1, kLatestVersion));
    EXPECT_EQ(strings(db, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
}

TEST_F(DatabaseTest, ProfileNameFallsBackAndIsWrittenOnce) {
    {
        // With both variables cleared, the profile name has no source in the environment and the
        // fixed fallback is stored.
        ScopedEnv user("USER", nullptr);
        ScopedEnv username("USERNAME", nullptr);
        ASSERT_TRUE(run_migrations(db_path));
    }
    std::vector<std::string> first;
    {
        Db db = open_or_die(db_path);
        // Joining id, name and creation time into one string lets a single comparison show that
        // the row was not rewritten.
        first = strings(db, "SELECT id || '|' || display_name || '|' || created_at FROM profile");
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(strings(db, "SELECT display_name FROM profile").front(), "我");
    }
    {
        // USER now has a value, but the file already has a profile, so the second run must leave
        // the name as it is.
        ScopedEnv user("USER", "ann");
        ASSERT_TRUE(run_migrations(db_path));
    }
    Db db = open_or_die(db_path);
    EXPECT_EQ(strings(db, "SELECT id || '|' || display_name || '|' || created_at FROM profile"),
              first);

    // USERNAME stands in for USER in a new file.
    const fs::path other = dir.path() / "other.db";
    {
        ScopedEnv user("USER", nullptr);
        ScopedEnv username("USERNAME", "bob");
        ASSERT_TRUE(run_migrations(other));
    }
    Db other_db = open_or_die(other);
    EXPECT_EQ(strings(other_db, "SELECT display_name FROM profile"),
              std::vector<std::string>{"bob"});
}

TEST_F(DatabaseTest, MailIdBackfillUsesStoredSourceAndTime) {
    // At version 8 the mail_id column already exists, so the rows can be given the value 'old' and
    // the registered flag 1, which the remaining migrations then have to replace or keep.
    prepare_file(db_path, range(1, 8));
    const std::string raw = "Message-ID: <A@x>\r\nTo: t@x\r\nFrom: f@x\r\n\r\nbody";
    {
        Db db = open_or_die(db_path);
        exec_or_die(db,
                    "INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES "
                    "('m1', 'a@x', 't', 't')");
        auto insert = db.prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
            "created_at, raw, mail_id, registered, purged_at) VALUES (?1, 'm1', 'INBOX', 1, ?2, "
            "?3, 't', ?4, 'old', 1, ?5)");
        ASSERT_TRUE(insert);
        const std::optional<std::string> none;
        const std::optional<std::string> purged = "2025-01-01T00:00:00.000Z";
        struct Row {
            const char* id;
            const char* received_at;
            std::optional<std::string> raw;
            // This is a reference, so it must point at a variable that outlives the row; none and
            // purged are declared before the array for that purpose.
            const std::optional<std::string>& purged_at;
        };
        const Row rows[] = {
            {"rfc3339", "2025-01-02T11:04:05.250+08:00", raw, none},
            {"unreadable", "yesterday", raw, none},
            {"purged", "2025-01-02T03:04:05Z", std::nullopt, purged},
        };
        int uid = 0;
        for (const Row& row : rows) {
            insert->reset();
            // An empty optional is bound as NULL, which gives the purged mail no stored source.
            std::optional<Blob> blob;
            if (row.raw) blob = Blob{*row.raw};
            // The uid grows with each row because mailbox, folder and uid_validity are the same
            // for all three, and the four together must be unique.
            ASSERT_TRUE(insert->bind_all(row.id, ++uid, row.received_at, blob, row.purged_at));
            ASSERT_TRUE(insert->run());
        }
    }
    ASSERT_TRUE(run_migrations(db_path));

    Db db = open_or_die(db_path);
    // Gives the mail id and the registered flag separated by a space, with a missing id spelled
    // NULL. An unknown row id makes at(0) throw.
    auto read = [&](const char* id) {
        return strings(db, std::string("SELECT ifnull(mail_id, 'NULL') || ' ' || registered FROM "
                                       "email_messages WHERE id = '") +
                               id + "'")
            .at(0);
    };
    // The time 11:04:05.250 at +08:00 is 03:04:05.250 in UTC. The expected id uses 03:04:05Z, so
    // the offset is applied and the fraction does not count. The flag goes from 1 back to 0.
    EXPECT_EQ(read("rfc3339"), derive_mail_id(raw, "2025-01-02T03:04:05Z") + " 0");
    // A time that cannot be parsed is treated as empty, and the id is still derived from the
    // source.
    EXPECT_EQ(read("unreadable"), derive_mail_id(raw, "") + " 0");
    // Without a source no id can be derived: the old one is cleared and the registered flag stays
    // 1.
    EXPECT_EQ(read("purged"), "NULL 1");
}

TEST_F(DatabaseTest, MailboxRebuildKeepsRowsAndScopesAddressesBySpace) {
    // Version 9 is the last one before the mailbox table is rebuilt, so the rows below are written
    // to the old form.
    prepare_file(db_path, range(1, 9));
    {
        Db db = open_or_die(db_path);
        exec_or_die(
            db,
            "INSERT INTO mailbox_connections (id, email, status, settings, created_at, "
            "updated_at, server_linked, team_id) VALUES ('m1', 'a@x', 'paused', '{\"k\":1}', "
            "'c', 'u', 1, 'team-1');"
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, "
            "received_at, created_at) VALUES ('e1', 'm1', 'INBOX', 1, 1, 't', 't');");
    }
    ASSERT_TRUE(run_migrations(db_path));
    Db db = open_or_die(db_path);
    // All the columns are joined so that a value copied into the wrong column shows. The insert
    // gave no provider, and "imap" comes from the column's default.
    EXPECT_EQ(strings(db,
                      "SELECT id || provider || email || status || settings || created_at || "
                      "updated_at || server_linked || team_id FROM mailbox_connections"),
              std::vector<std::string>{"m1imapa@xpaused{\"k\":1}cu1team-1"});
    // The same address may now live in another space, but only once per space; a null space and
    // the empty one are the same space.
    EXPECT_TRUE(
        db.exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at, "
                "team_id) VALUES ('m2', 'a@x', 't', 't', NULL)"));
    EXPECT_FALSE(
        db.exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at, "
                "team_id) VALUES ('m3', 'a@x', 't', 't', '')"));
    // The mails survived the rebuild and still hang off the new table: deleting the mailbox takes
    // them along.
    EXPECT_EQ(count(db, "SELECT count(*) FROM email_messages"), 1);
    // The cascade works through this connection because open_or_die leaves foreign keys switched
    // on.
    exec_or_die(db, "DELETE FROM mailbox_connections WHERE id = 'm1'");
    EXPECT_EQ(count(db, "SELECT count(*) FROM email_messages"), 0);
}

TEST_F(DatabaseTest, RemovalMarkKeepsTheRowsAndFreesTheAddressOfTheSpace) {
    // The removal_started_at column arrives with version 18, so this file is one step behind.
    prepare_file(db_path, range(1, 17));
    {
        Db db = open_or_die(db_path);
        exec_or_die(db,
                    "INSERT INTO mailbox_connections (id, email, created_at, updated_at, "
                    "server_linked, team_id) VALUES ('m1', 'a@x', 'c', 'u', 1, 'team-1');"
                    "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, "
                    "received_at, created_at) VALUES ('e1', 'm1', 'INBOX', 1, 1, 't', 't');");
    }
    ASSERT_TRUE(run_migrations(db_path));
    Db db = open_or_die(db_path);
    // The migration must not mark existing mailboxes as being removed.
    EXPECT_EQ(count(db, "SELECT count(*) FROM mailbox_connections WHERE id = 'm1' AND "
                        "removal_started_at IS NULL"),
              1);
    EXPECT_EQ(count(db, "SELECT count(*) FROM email_messages"), 1);
    const char* twin =
        "INSERT INTO mailbox_connections (id, email, created_at, updated_at, team_id) "
        "VALUES ('m2', 'a@x', 't', 't', 'team-1')";
    // While m1 is unmarked, the same address in the same space is refused; once it is marked, the
    // identical statement succeeds, and both rows exist side by side.
    EXPECT_FALSE(db.exec(twin));
    exec_or_die(db, "UPDATE mailbox_connections SET removal_started_at = 't' WHERE id = 'm1'");
    EXPECT_TRUE(db.exec(twin));
    // Its mail still hangs off the marked row.
    exec_or_die(db, "DELETE FROM mailbox_connections WHERE id = 'm1'");
    EXPECT_EQ(count(db, "SELECT count(*) FROM email_messages"), 0);
}

TEST_F(DatabaseTest, DanglingReferenceRollsBackTheMailboxRebuild) {
    prepare_file(db_path, range(1, 9));
    std::string old_form;
    {
        Db db = open_or_die(db_path);
        // The table's SQL is kept to show later that the rollback restored exactly this form.
        old_form = schema_sql(db, "mailbox_connections");
        // Foreign keys are switched off on this connection so that a mail can point to a mailbox
        // that does not exist. The migration's own check finds that one row.
        exec_or_die(db,
                    "PRAGMA foreign_keys = OFF;"
                    "INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES "
                    "('m1', 'a@x', 't', 't');"
                    "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, "
                    "received_at, created_at) VALUES ('e1', 'missing', 'INBOX', 1, 1, 't', 't');");
    }
    // The second attempt must fail with the same message, which shows that the first left nothing
    // behind that would get in its way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto migrated = run_migrations(db_path);
        ASSERT_FALSE(migrated);
        EXPECT_EQ(migrated.error().full_text(), "迁移 10 后有 1 行外键对不上");
    }
    Db db = open_or_die(db_path);
    EXPECT_EQ(versions(db), range(1, 9));
    EXPECT_EQ(schema_sql(db, "mailbox_connections"), old_form);
    EXPECT_NE(old_form.find("email TEXT NOT NULL UNIQUE"), std::string::npos);
    // Neither the half-built table nor its index remains, and the version list above still ends at
    // 9.
    EXPECT_EQ(schema_sql(db, "mailbox_connections_new"), "");
    EXPECT_EQ(schema_sql(db, "mailbox_connections_space_email"), "");
    EXPECT_EQ(count(db, "SELECT count(*) FROM mailbox_connections"), 1);
    // The profile row is missing too, so the failed migration ended the run before that row was
    // written.
    EXPECT_EQ(count(db, "SELECT count(*) FROM profile"), 0);
}

TEST_F(DatabaseTest, FailingScriptStopsTheRun) {
    prepare_file(db_path, range(1, 10));
    {
        Db db = open_or_die(db_path);
        // Occupies the name that version 11 wants to create, so its script fails on the first run.
        exec_or_die(db, "CREATE TABLE orl_reclassify_jobs (team_id TEXT)");
    }
    auto migrated = run_migrations(db_path);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().full_text(),
              "执行迁移 11 失败: table orl_reclassify_jobs already exists");
    Db db = open_or_die(db_path);
    EXPECT_EQ(versions(db), range(1, 10));
    // Version 13 would create this table; its absence shows that the run did not go on past the
    // failed version.
    EXPECT_EQ(schema_sql(db, "mail_tidy_jobs"), "");
}

TEST_F(DatabaseTest, SecondWriterWaitsForTheFirst) {
    ASSERT_TRUE(run_migrations(db_path));
    Db first = open_or_die(db_path);
    auto tx = begin_immediate(first);
    ASSERT_TRUE(tx);
    exec_or_die(first,
                "INSERT INTO profile (id, display_name, created_at) VALUES ('first', 'a', 't')");

    // The two flags are read while the thread runs and therefore are atomic. second_result is a
    // plain value, read only after join().
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    Result<> second_result;
    std::thread second([&] {
        // The thread opens its own connection, so the two writers compete for the file's lock and
        // do not share one transaction.
        Db db = open_or_die(db_path);
        started = true;
        second_result = db.exec(
            "INSERT INTO profile (id, display_name, created_at) VALUES ('second', 'b', 't')");
        finished = true;
    });
    while (!started) std::this_thread::yield();
    // The pause is far below the 10000 ms busy wait, so the second insert is still waiting and has
    // not given up when the first commits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(finished);  // still waiting for the write lock
    ASSERT_TRUE(tx->commit());
    second.join();
    ASSERT_TRUE(second_result) << second_result.error().full_text();
    // The three rows are the profile made by run_migrations, 'first' and 'second'.
    EXPECT_EQ(count(first, "SELECT count(*) FROM profile"), 3);
}

}  // namespace
}  // namespace corvane

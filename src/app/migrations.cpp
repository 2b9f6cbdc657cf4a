/*
 * Holds the schema history as SQL scripts and brings a database file up to the last of them.
 * `run_migrations` opens the file, switches it to WAL, hands the list to `apply_migrations` and
 * then makes sure a profile row exists. Each entry goes through `apply_one`, which uses the
 * `schema_migrations` table to tell what the file already has. A recorded version is not run
 * again, so an edit to its script does not reach files that hold it; a schema change needs a new
 * entry at the end.
 */
#include "app/migrations.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "base/logging.h"
#include "mail/mail_id.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// Base schema. The column-level UNIQUE on mailbox_connections.email is dropped again by 10.
constexpr std::string_view v1_base_schema = R"sql(
CREATE TABLE profile (
    id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    email TEXT,
    created_at TEXT NOT NULL
);

CREATE TABLE mailbox_connections (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL DEFAULT 'imap',
    email TEXT NOT NULL UNIQUE,
    status TEXT NOT NULL DEFAULT 'connected'
        CHECK (status IN ('pending', 'syncing', 'connected', 'error', 'paused')),
    settings TEXT NOT NULL DEFAULT '{}',
    sync_cursor TEXT,
    last_synced_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE email_messages (
    id TEXT PRIMARY KEY,
    mailbox_id TEXT NOT NULL REFERENCES mailbox_connections(id) ON DELETE CASCADE,
    folder TEXT NOT NULL,
    uid_validity INTEGER NOT NULL,
    uid INTEGER NOT NULL,
    rfc_message_id TEXT,
    in_reply_to TEXT,
    references_header TEXT,
    subject TEXT NOT NULL DEFAULT '',
    sender_name TEXT,
    sender_address TEXT NOT NULL DEFAULT '',
    to_recipients TEXT NOT NULL DEFAULT '[]',
    cc_recipients TEXT NOT NULL DEFAULT '[]',
    bcc_recipients TEXT NOT NULL DEFAULT '[]',
    reply_to TEXT NOT NULL DEFAULT '[]',
    received_at TEXT NOT NULL,
    body_preview TEXT,
    body_text TEXT,
    body_html TEXT,
    has_attachments INTEGER NOT NULL DEFAULT 0,
    is_read INTEGER NOT NULL DEFAULT 0,
    size_bytes INTEGER,
    raw BLOB,
    processing_status TEXT NOT NULL DEFAULT 'ignored',
    ai_labels TEXT NOT NULL DEFAULT '[]',
    importance TEXT,
    importance_score REAL,
    ai_summary TEXT,
    ai_reason TEXT,
    action_type TEXT,
    handling_state TEXT NOT NULL DEFAULT 'triaging'
        CHECK (handling_state IN ('triaging', 'no_action', 'open', 'done', 'snoozed')),
    done_source TEXT,
    snooze_until TEXT,
    state_changed_at TEXT,
    state_actor_type TEXT,
    state_reason TEXT,
    deleted_at TEXT,
    purged_at TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (mailbox_id, folder, uid_validity, uid)
);

CREATE TABLE email_attachments (
    id TEXT PRIMARY KEY,
    email_message_id TEXT NOT NULL REFERENCES email_messages(id) ON DELETE CASCADE,
    part_index INTEGER NOT NULL,
    filename TEXT NOT NULL,
    content_type TEXT NOT NULL,
    content_id TEXT,
    is_inline INTEGER NOT NULL DEFAULT 0,
    size_bytes INTEGER NOT NULL,
    created_at TEXT NOT NULL
);

CREATE TABLE email_handling_events (
    id TEXT PRIMARY KEY,
    email_message_id TEXT NOT NULL REFERENCES email_messages(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL
);

CREATE TABLE sent_email_messages (
    id TEXT PRIMARY KEY,
    mailbox_id TEXT NOT NULL REFERENCES mailbox_connections(id) ON DELETE CASCADE,
    source_email_message_id TEXT REFERENCES email_messages(id) ON DELETE SET NULL,
    reply_mode TEXT NOT NULL CHECK (reply_mode IN ('reply', 'reply_all', 'forward')),
    to_recipients TEXT NOT NULL DEFAULT '[]',
    cc_recipients TEXT NOT NULL DEFAULT '[]',
    bcc_recipients TEXT NOT NULL DEFAULT '[]',
    subject TEXT NOT NULL,
    body_text TEXT NOT NULL,
    body_html TEXT,
    attachments TEXT NOT NULL DEFAULT '[]',
    signature_text TEXT,
    status TEXT NOT NULL CHECK (status IN ('sending', 'sent', 'failed')),
    error_message TEXT,
    message_id TEXT,
    sent_at TEXT,
    created_at TEXT NOT NULL
);

-- 签名按邮箱地址一份（网页版 093）：html 里用 sig-image:<id> 引用 images 里的图
CREATE TABLE mail_signatures (
    email TEXT PRIMARY KEY,
    html TEXT NOT NULL,
    images TEXT NOT NULL DEFAULT '[]', -- [{id, content_type, data(base64), width, height, size}]
    updated_at TEXT NOT NULL
);

CREATE INDEX email_messages_received ON email_messages (received_at DESC);
CREATE INDEX email_messages_state ON email_messages (handling_state, received_at DESC);
CREATE INDEX email_messages_mailbox ON email_messages (mailbox_id, received_at DESC);
CREATE INDEX email_messages_rfc_id ON email_messages (rfc_message_id);
CREATE INDEX email_attachments_email ON email_attachments (email_message_id);
CREATE INDEX email_handling_events_email ON email_handling_events (email_message_id, created_at);
CREATE INDEX sent_email_messages_source ON sent_email_messages (source_email_message_id, created_at);
)sql";

// Label names are unique without regard to ASCII case, so "Invoice" and "invoice" cannot both
// exist. `parent_key` has no delete action, so with enforcement on a label cannot be deleted while
// children still point to it. `labels_edited_at` has no default and reads NULL for mails stored
// before this version.
constexpr std::string_view v2_labels_and_rules = R"sql(
-- 个人空间只有一份分类目录
CREATE TABLE email_labels (
    key TEXT PRIMARY KEY,
    parent_key TEXT REFERENCES email_labels(key), -- 只挂在顶层分类下（两层）
    name TEXT NOT NULL COLLATE NOCASE UNIQUE,
    description TEXT NOT NULL DEFAULT '',
    examples TEXT NOT NULL DEFAULT '', -- 每行一个典型例子
    color TEXT NOT NULL DEFAULT 'violet',
    enabled INTEGER NOT NULL DEFAULT 1,
    allow_overlap INTEGER NOT NULL DEFAULT 1,
    visibility TEXT NOT NULL DEFAULT 'everyone' CHECK (visibility IN ('everyone', 'members')),
    visible_profile_ids TEXT NOT NULL DEFAULT '[]',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE mail_auto_no_action_rules (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    priority INTEGER NOT NULL DEFAULT 100,
    -- {"senderAddresses": [], "senderDomains": [], "labels": [], "subjectKeywords": []}：
    -- 不同种类之间是 AND（有条目的每一种都要满足），同一种类里是 OR（满足一条就够）
    conditions TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

ALTER TABLE email_messages ADD COLUMN labels_edited_at TEXT;
)sql";

// SQLite adds a NOT NULL column only with a non-null default, which existing rows then take;
// mailboxes stored before this version therefore start at 0.
constexpr std::string_view v3_server_linked = R"sql(
ALTER TABLE mailbox_connections ADD COLUMN server_linked INTEGER NOT NULL DEFAULT 0;
)sql";

// Every mail already stored starts as unregistered. The index is partial and holds only rows at 0,
// so it shrinks as mails are registered; a query has to state `registered = 0` itself before
// SQLite can use it.
constexpr std::string_view v4_registered = R"sql(
ALTER TABLE email_messages ADD COLUMN registered INTEGER NOT NULL DEFAULT 0;
CREATE INDEX email_messages_unregistered ON email_messages (mailbox_id) WHERE registered = 0;
)sql";

// Mails at 1 were registered before they had a `mail_id`, so they go back to 0. Rows with another
// value in `registered` are left alone. The new column is NULL in every row here, and the index is
// not unique, so rows without an id, or with the same one, can coexist in a mailbox.
constexpr std::string_view v5_mail_id = R"sql(
ALTER TABLE email_messages ADD COLUMN mail_id TEXT;
CREATE INDEX email_messages_mail_id ON email_messages (mailbox_id, mail_id);
UPDATE email_messages SET registered = 0 WHERE registered = 1;
)sql";

// Only registered mails that have an id are sent round again; those without one keep their 1. When
// versions 5 and 6 run in the same pass this changes nothing, because 5 has just cleared every 1.
constexpr std::string_view v6_reregister = R"sql(
UPDATE email_messages SET registered = 0 WHERE registered = 1 AND mail_id IS NOT NULL;
)sql";

// Attachments already stored start as unprocessed with no attempts and no retry time. The index on
// `server_id` is not unique, so several attachment rows may carry the same server id.
constexpr std::string_view v7_attachment_state = R"sql(
ALTER TABLE email_attachments ADD COLUMN server_id TEXT;
ALTER TABLE email_attachments ADD COLUMN content_hash TEXT;
ALTER TABLE email_attachments ADD COLUMN extracted_text TEXT;
ALTER TABLE email_attachments ADD COLUMN processed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE email_attachments ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE email_attachments ADD COLUMN retry_at TEXT;
CREATE INDEX email_attachments_server ON email_attachments (server_id);
)sql";

// NULL stands for a mailbox without a team. The unique index built in version 10 folds it to ''
// with `ifnull`, since SQLite treats NULLs as distinct in a unique index and would otherwise
// accept the same address twice without a team.
constexpr std::string_view v8_mailbox_team = R"sql(
ALTER TABLE mailbox_connections ADD COLUMN team_id TEXT;
)sql";

// The second form of the stable mail id: every stored id is recomputed by the post-step, and
// live mails go through registration again so the gateway learns the new ids.
constexpr std::string_view v9_mail_id_v2 = R"sql(
UPDATE email_messages SET mail_id = NULL;
UPDATE email_messages SET registered = 0 WHERE registered = 1 AND purged_at IS NULL;
)sql";

// One address may be connected in several spaces: the uniqueness moves from email alone to
// (space, email). SQLite cannot drop a column constraint, hence the rebuild.
constexpr std::string_view v10_mailbox_per_space = R"sql(
CREATE TABLE mailbox_connections_new (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL DEFAULT 'imap',
    email TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'connected'
        CHECK (status IN ('pending', 'syncing', 'connected', 'error', 'paused')),
    settings TEXT NOT NULL DEFAULT '{}',
    sync_cursor TEXT,
    last_synced_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    server_linked INTEGER NOT NULL DEFAULT 0,
    team_id TEXT
);
INSERT INTO mailbox_connections_new (id, provider, email, status, settings, sync_cursor, last_synced_at, last_error, created_at, updated_at, server_linked, team_id) SELECT id, provider, email, status, settings, sync_cursor, last_synced_at, last_error, created_at, updated_at, server_linked, team_id FROM mailbox_connections;
DROP TABLE mailbox_connections;
ALTER TABLE mailbox_connections_new RENAME TO mailbox_connections;
CREATE UNIQUE INDEX mailbox_connections_space_email ON mailbox_connections (ifnull(team_id, ''), email);
)sql";

// `team_id` is the primary key, so a team has one job row at most: a second job must replace or
// update the first.
constexpr std::string_view v11_reclassify_jobs = R"sql(
CREATE TABLE orl_reclassify_jobs (
    team_id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL,
    label_keys TEXT NOT NULL DEFAULT '[]',
    subjects TEXT NOT NULL DEFAULT '[]',
    include_untagged INTEGER NOT NULL DEFAULT 1,
    cursor TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

// Here `path` alone is the key. Version 15 drops this table with its rows and builds it again with
// the owner in the key. The index on `used_at` serves eviction by last use.
constexpr std::string_view v12_page_cache = R"sql(
CREATE TABLE IF NOT EXISTS page_cache (
    path TEXT PRIMARY KEY,
    grp TEXT NOT NULL,
    status INTEGER NOT NULL,
    content_type TEXT NOT NULL,
    body TEXT NOT NULL,
    at INTEGER NOT NULL,
    used_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_page_cache_used ON page_cache (used_at);
)sql";

// The partial unique index allows one unfinished job per team. While a team has a job in 'paused',
// inserting another as 'running' fails; once the first moves to a state outside those two, the
// insert succeeds. Jobs in other states are not limited, so history can pile up. An insert that
// leaves out `state` takes the team's slot, because the default is 'running'.
constexpr std::string_view v13_tidy_jobs = R"sql(
CREATE TABLE mail_tidy_jobs (
    id TEXT PRIMARY KEY,
    team_id TEXT NOT NULL,
    organization_id TEXT NOT NULL,
    profile_id TEXT NOT NULL,
    steps TEXT NOT NULL,
    scope TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'running',
    phase TEXT NOT NULL DEFAULT 'relabel',
    cursor_id TEXT,
    total INTEGER NOT NULL DEFAULT 0,
    processed INTEGER NOT NULL DEFAULT 0,
    counters TEXT NOT NULL DEFAULT '{}',
    failed_ids TEXT NOT NULL DEFAULT '[]',
    note TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    finished_at TEXT
);
CREATE UNIQUE INDEX mail_tidy_jobs_active ON mail_tidy_jobs (team_id) WHERE state IN ('running', 'paused');
CREATE INDEX mail_tidy_jobs_team ON mail_tidy_jobs (team_id, created_at);
)sql";

// The composite key lets a mail appear once per job. Items go with their job through the cascade,
// but `email_id` carries no reference, so deleting a mail leaves its item in place. The index
// serves lookups of one job's items by status.
constexpr std::string_view v14_tidy_group_items = R"sql(
CREATE TABLE mail_tidy_group_items (
    job_id TEXT NOT NULL REFERENCES mail_tidy_jobs(id) ON DELETE CASCADE,
    email_id TEXT NOT NULL,
    queue_job_id INTEGER,
    status TEXT NOT NULL DEFAULT 'pending',
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (job_id, email_id)
);
CREATE INDEX mail_tidy_group_items_status ON mail_tidy_group_items (job_id, status);
)sql";

// The page cache is partitioned by owner; the old rows belong to nobody and are dropped.
constexpr std::string_view v15_page_cache_owner = R"sql(
DROP TABLE IF EXISTS page_cache;
CREATE TABLE page_cache (
    owner TEXT NOT NULL,
    path TEXT NOT NULL,
    grp TEXT NOT NULL,
    status INTEGER NOT NULL,
    content_type TEXT NOT NULL,
    body TEXT NOT NULL,
    at INTEGER NOT NULL,
    used_at INTEGER NOT NULL,
    PRIMARY KEY (owner, path)
);
CREATE INDEX IF NOT EXISTS idx_page_cache_used ON page_cache (used_at);
)sql";

// The bin sweep and the restore check of every sync round look only at mails in the bin; the
// columns sit behind the raw source in each row, so without this index every round would read
// the whole source of every mail.
constexpr std::string_view v16_bin_index = R"sql(
CREATE INDEX email_messages_in_bin ON email_messages (deleted_at) WHERE purged_at IS NULL;
)sql";

// The cleaned HTML of large bodies (src/mail/cleaned_body_cache.h): one row per mail, answered
// only for the cleaner version it was made by. The cascades drop it with the mail and carry it
// along when a remap renames the mail.
constexpr std::string_view v17_clean_bodies = R"sql(
CREATE TABLE email_clean_bodies (
    email_message_id TEXT PRIMARY KEY
        REFERENCES email_messages(id) ON DELETE CASCADE ON UPDATE CASCADE,
    cleaner_version INTEGER NOT NULL,
    html TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    used_at INTEGER NOT NULL
);
CREATE INDEX email_clean_bodies_used ON email_clean_bodies (used_at);
)sql";

// A removed mailbox's rows go in the background, a batch at a time, after the row is marked; the
// same address may be connected again in the same space meanwhile, so the uniqueness holds for
// unmarked rows only.
constexpr std::string_view v18_mailbox_removal = R"sql(
ALTER TABLE mailbox_connections ADD COLUMN removal_started_at TEXT;
DROP INDEX mailbox_connections_space_email;
CREATE UNIQUE INDEX mailbox_connections_space_email ON mailbox_connections (ifnull(team_id, ''), email) WHERE removal_started_at IS NULL;
)sql";

// Fills mail_id for every stored mail that still has its raw source, from that source and the
// stored received time. Rows whose source was purged keep a NULL id.
Result<> backfill_mail_ids(Db& db, int /*version*/) {
    // Version 9 has just set every `mail_id` to NULL, so this picks up each mail that still has
    // its source. Running it again would find only rows left without an id.
    auto select = db.prepare(
        "SELECT id, raw, received_at FROM email_messages "
        "WHERE mail_id IS NULL AND raw IS NOT NULL");
    if (!select) return fail(std::move(select.error()));
    auto update = db.prepare("UPDATE email_messages SET mail_id = ?2 WHERE id = ?1");
    if (!update) return fail(std::move(update.error()));
    // Each update only sets mail_id on the row just read, which takes it out of the selection
    // without moving it in the scan, so updating while the scan runs visits every row once.
    for (;;) {
        auto step = select->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) return {};
        const std::string id = select->column_text(0);
        // `raw` is a view of the current row, not a copy, so it has to be used before the next
        // `select->step()`.
        const std::string_view raw = select->column_bytes(1);
        const auto received = parse_rfc3339(select->column_text(2));
        // A received time that does not parse gives an empty delivery time rather than an error:
        // the id is then derived with that empty text, and one odd date does not stop the whole
        // migration.
        const std::string delivery_time = received ? format_mail_id_time(*received) : "";
        const std::string mail_id = derive_mail_id(raw, delivery_time);
        // SQLite refuses new bindings on a statement that has run and not been reset. On the first
        // pass the reset has no effect.
        update->reset();
        if (auto bound = update->bind_all(id, mail_id); !bound) return bound;
        if (auto ran = update->run(); !ran) return ran;
    }
}

// After the rebuild of mailbox_connections, every reference must still find its row; the
// rebuild ran with enforcement off, so only this check can tell.
Result<> check_foreign_keys(Db& db, int version) {
    auto count = db.prepare("SELECT count(*) FROM pragma_foreign_key_check");
    if (!count) return fail(std::move(count.error()));
    auto step = count->step();
    if (!step) return fail(std::move(step.error()));
    const std::int64_t dangling = *step == Stmt::Step::row ? count->column_int64(0) : 0;
    // The error makes `apply_one` return before its commit, so the rebuild is undone and the old
    // table is still there on the next start.
    if (dangling != 0) return fail(fmt::format("迁移 {} 后有 {} 行外键对不上", version, dangling));
    return {};
}

// The order matters: later scripts alter tables and columns that earlier ones create. Version 9
// clears the ids before its post-step fills them, and version 10 drops a table that others refer
// to, hence its check. The array size has to grow with the list: too small does not compile, while
// too large leaves a zeroed entry with version 0 and an empty script.
constexpr std::array<Migration, 18> migrations{{
    {1, v1_base_schema, nullptr},
    {2, v2_labels_and_rules, nullptr},
    {3, v3_server_linked, nullptr},
    {4, v4_registered, nullptr},
    {5, v5_mail_id, nullptr},
    {6, v6_reregister, nullptr},
    {7, v7_attachment_state, nullptr},
    {8, v8_mailbox_team, nullptr},
    {9, v9_mail_id_v2, backfill_mail_ids},
    {10, v10_mailbox_per_space, check_foreign_keys},
    {11, v11_reclassify_jobs, nullptr},
    {12, v12_page_cache, nullptr},
    {13, v13_tidy_jobs, nullptr},
    {14, v14_tidy_group_items, nullptr},
    {15, v15_page_cache_owner, nullptr},
    {16, v16_bin_index, nullptr},
    {17, v17_clean_bodies, nullptr},
    {18, v18_mailbox_removal, nullptr},
}};

// Applies one entry unless it is recorded. Script, bookkeeping row and post-step share one
// transaction, so a version is either wholly in the file and recorded or not there at all. Every
// early return after `begin_deferred` leaves `tx` uncommitted and gives up the work so far. A
// script must therefore not begin or commit a transaction of its own.
Result<> apply_one(Db& db, const Migration& migration) {
    auto applied = db.query_exists(
        "SELECT EXISTS (SELECT 1 FROM schema_migrations WHERE version = ?1)", migration.version);
    if (!applied) return fail(std::move(applied.error()));
    if (*applied) return {};

    auto tx = begin_deferred(db);
    if (!tx) return fail(std::move(tx.error()));
    if (auto ran = db.exec(migration.sql); !ran) {
        return fail(fmt::format("执行迁移 {} 失败", migration.version), std::move(ran.error()));
    }
    // Recording before the post-step does no harm: a failing post-step takes this row back with
    // the rest, and the version is tried again on the next start.
    auto record = db.prepare("INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)");
    if (!record) return fail(std::move(record.error()));
    if (auto bound = record->bind_all(migration.version, now_rfc3339_millis()); !bound)
        return bound;
    if (auto ran = record->run(); !ran) return ran;
    if (migration.post_step != nullptr) {
        if (auto post = migration.post_step(db, migration.version); !post) return post;
    }
    return tx->commit();
}

// USER, else USERNAME, else "我".
std::string migrations_profile_display_name() {
    // A variable counts once it is set, even to an empty value. Environment bytes need not be
    // valid UTF-8, hence the conversion before the name reaches a TEXT column.
    for (const char* variable : {"USER", "USERNAME"}) {
        if (const char* value = std::getenv(variable)) return to_valid_utf8(value);
    }
    return "我";
}

// Writes the profile on the first start only. Any existing row ends it, so a name changed later is
// not overwritten from the environment. It needs the `profile` table from version 1 and so runs
// after the migrations.
Result<> ensure_profile(Db& db) {
    auto exists = db.query_exists("SELECT EXISTS (SELECT 1 FROM profile)");
    if (!exists) return fail(std::move(exists.error()));
    if (*exists) return {};
    auto insert = db.prepare(
        "INSERT INTO profile (id, display_name, email, created_at) VALUES (?1, ?2, NULL, ?3)");
    if (!insert) return fail(std::move(insert.error()));
    if (auto bound = insert->bind_all(new_uuid_v4(), migrations_profile_display_name(),
                                      now_rfc3339_millis());
        !bound)
        return bound;
    return insert->run();
}

// Asks for WAL and answers the mode the file is in afterwards, which SQLite reports as one text
// row. Every later connection inherits the mode from the file.
Result<std::string> switch_to_wal(Db& db) {
    // SQLite cannot switch to WAL inside a transaction, so this runs before the first migration
    // opens one. A refusal can come back as the old mode in the row instead of an error, which is
    // why the caller compares the text.
    auto journal = db.prepare("PRAGMA journal_mode = WAL");
    if (!journal) return fail(std::move(journal.error()));
    auto step = journal->step();
    if (!step) return fail(std::move(step.error()));
    return *step == Stmt::Step::row ? journal->column_text(0) : std::string();
}

}  // namespace

// The span points into a constant array with static lifetime, so callers may keep it.
std::span<const Migration> migration_list() { return migrations; }

Result<> apply_migrations(Db& db, std::span<const Migration> list) {
    if (auto off = db.exec("PRAGMA foreign_keys = OFF"); !off) return off;

    Result<> outcome = db.exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations "
        "(version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)");
    // Each entry is looked up by its own version, not compared with the highest one recorded. A
    // file that holds 1 to 16 gets 18 lookups and runs scripts 17 and 18; a gap in the middle
    // would be filled as well.
    for (const Migration& migration : list) {
        if (!outcome) break;
        outcome = apply_one(db, migration);
    }

    // Back on whatever happened above; a failure here outranks the one it follows.
    if (auto on = db.exec("PRAGMA foreign_keys = ON"); !on) return on;
    return outcome;
}

Result<std::filesystem::path> run_migrations(const std::filesystem::path& path) {
    auto db = open_database(path);
    if (!db) return fail(std::move(db.error()));

    auto mode = switch_to_wal(*db);
    if (!mode) return fail(std::move(mode.error()));
    // A file that stays in another journal mode is still usable, so start-up goes on after the log
    // line.
    if (!ascii_iequals(*mode, "wal")) {
        log_line(fmt::format("[DB] journal_mode 没能切到 WAL：{}", *mode));
    }

    if (auto applied = apply_migrations(*db, migration_list()); !applied) {
        return fail(std::move(applied.error()));
    }
    // `db` is local, so the connection closes on return, on the error paths too.
    if (auto profile = ensure_profile(*db); !profile) return fail(std::move(profile.error()));
    return path;
}

}  // namespace corvane

#include "mail/mailbox_removal.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/logging.h"
#include "base/time_text.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// A batch of mails is picked through the mailbox's index into a table of this connection, and
// its dependent rows and then the mails go by that list. The schema's cascades would do the same
// for each mail in turn, one trigger program per dependent table and mail, which made the
// deletes 15 to 30 % slower.
constexpr std::string_view kBatchTable =
    "CREATE TEMP TABLE IF NOT EXISTS removal_batch (mail_rowid INTEGER PRIMARY KEY, id TEXT NOT NULL)";
constexpr std::string_view kClearBatch = "DELETE FROM temp.removal_batch";
// Newest first, through the mailbox's index by time: the mails of a batch then sit side by side
// in the indexes by time and mostly in the table too, as sync stores them in about that order. An
// index the planner might pick otherwise (by mail id, a hash) spreads a batch over every page of
// the table and of most indexes, which made the pass two to three times slower.
constexpr std::string_view kPickBatch =
    "INSERT INTO temp.removal_batch (mail_rowid, id) SELECT rowid, id FROM email_messages "
    "WHERE mailbox_id = ?1 ORDER BY received_at DESC LIMIT ?2";
// Every table whose rows refer to a mail, with what the schema does to them when the mail goes.
// A pass checks the schema against this list first and leaves the work to the cascades when
// they differ.
struct Dependent {
    std::string_view table;
    std::string_view column;
    std::string_view on_delete;
    std::string_view sql;
};
constexpr std::array<Dependent, 4> kDependents{{
    {"email_attachments", "email_message_id", "CASCADE",
     "DELETE FROM email_attachments WHERE email_message_id IN (SELECT id FROM temp.removal_batch)"},
    {"email_clean_bodies", "email_message_id", "CASCADE",
     "DELETE FROM email_clean_bodies WHERE email_message_id IN (SELECT id FROM temp.removal_batch)"},
    {"email_handling_events", "email_message_id", "CASCADE",
     "DELETE FROM email_handling_events WHERE email_message_id IN "
     "(SELECT id FROM temp.removal_batch)"},
    {"sent_email_messages", "source_email_message_id", "SET NULL",
     "UPDATE sent_email_messages SET source_email_message_id = NULL WHERE "
     "source_email_message_id IN (SELECT id FROM temp.removal_batch)"},
}};
constexpr std::string_view kDependentsInSchema =
    "SELECT m.name, f.\"from\", f.on_delete FROM sqlite_schema AS m, "
    "pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table' AND f.\"table\" = 'email_messages' "
    "ORDER BY m.name, f.\"from\"";
constexpr std::string_view kDeletePicked =
    "DELETE FROM email_messages WHERE rowid IN (SELECT mail_rowid FROM temp.removal_batch)";
// The same by the cascades, for a schema the list above does not match.
constexpr std::string_view kDeleteMails =
    "DELETE FROM email_messages WHERE rowid IN "
    "(SELECT rowid FROM email_messages WHERE mailbox_id = ?1 LIMIT ?2)";
constexpr std::string_view kDeleteSent =
    "DELETE FROM sent_email_messages WHERE rowid IN "
    "(SELECT rowid FROM sent_email_messages WHERE mailbox_id = ?1 LIMIT ?2)";
// Runs with the cascades on: it also takes anything a sync pass still in flight stored after the
// last batch; that is a handful of rows at most.
constexpr std::string_view kDeleteMailbox =
    "DELETE FROM mailbox_connections WHERE id = ?1 AND removal_started_at IS NOT NULL";
constexpr std::string_view kNextMarked =
    "SELECT id FROM mailbox_connections WHERE removal_started_at IS NOT NULL "
    "ORDER BY removal_started_at, id LIMIT 1";

constexpr std::int64_t kSmallestBatch = 10;
constexpr std::int64_t kLargestBatch = 20000;
// The pass copies the log into the database file itself after each batch, where no lock is held,
// rather than SQLite doing it inside the commit (which counted as holding the lock). The log
// starts again from its beginning only at a write that finds all of it copied, and a writer let
// in after each batch writes behind the copy, so beside a busy writer the log never started
// again (it grew past a gigabyte for 100,000 mails). Once it holds this many pages (64 MiB of
// 4 KiB pages), the pass copies until nothing is left and then makes the next write start the
// log again with a checkpoint that holds the write lock; with nothing left to copy it holds it
// only to see the readers out of the log, for which it waits this long at most.
constexpr std::int64_t kLogRestartPages = 16384;
constexpr int kLogRestartWaitMs = 20;
constexpr std::chrono::milliseconds kLogCatchUp{100};

struct Pass {
    Db& db;
    const RemovalPacing& pacing;
    RemovalFigures figures;
    std::int64_t batch;
    bool by_list = false;                  // dependents deleted by statement, cascades off
    std::chrono::microseconds held{0};    // by the last transaction
};

// Runs `work` in one write transaction and counts the time the lock was held; answers what
// `work` answered.
template <class Work>
Result<std::int64_t> locked(Pass& pass, Work&& work) {
    auto tx = begin_immediate(pass.db);
    if (!tx) return fail(std::move(tx.error()));
    // The lock is held from here: waiting for it above is not holding it.
    const auto start = Clock::now();
    Result<std::int64_t> done = work();
    if (!done) return done;
    if (auto committed = tx->commit(); !committed) return fail(std::move(committed.error()));
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    pass.held = held;
    pass.figures.batches += 1;
    pass.figures.longest_batch = std::max(pass.figures.longest_batch, held);
    pass.figures.locked += held;
    return done;
}

// Runs the cached statement `sql` with `args`; answers the rows it changed.
template <class... Args>
Result<std::int64_t> run_cached(Db& db, std::string_view sql, const Args&... args) {
    auto stmt = db.prepare_cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = (*stmt)->bind_all(args...); !bound) return fail(std::move(bound.error()));
    auto ran = (*stmt)->run();
    (*stmt)->reset();
    if (!ran) return fail(std::move(ran.error()));
    return db.changes();
}

// One batch of at most `limit` mails of `mailbox` with their dependent rows; answers the mails
// deleted.
Result<std::int64_t> delete_mails(Pass& pass, std::string_view mailbox, std::int64_t limit) {
    Db& db = pass.db;
    if (!pass.by_list) {
        return locked(pass, [&] { return run_cached(db, kDeleteMails, mailbox, limit); });
    }
    return locked(pass, [&]() -> Result<std::int64_t> {
        if (auto cleared = run_cached(db, kClearBatch); !cleared) return cleared;
        if (auto picked = run_cached(db, kPickBatch, mailbox, limit); !picked) return picked;
        for (const Dependent& dependent : kDependents) {
            if (auto gone = run_cached(db, dependent.sql); !gone) return gone;
        }
        return run_cached(db, kDeletePicked);
    });
}

// True when the tables referring to mails are exactly `kDependents`, with the same actions.
Result<bool> dependents_as_listed(Db& db) {
    auto stmt = db.prepare(kDependentsInSchema);
    if (!stmt) return fail(std::move(stmt.error()));
    std::size_t at = 0;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) return at == kDependents.size();
        if (at == kDependents.size()) return false;
        const Dependent& listed = kDependents[at++];
        if (stmt->column_text(0) != listed.table || stmt->column_text(1) != listed.column ||
            stmt->column_text(2) != listed.on_delete) {
            return false;
        }
    }
}

Result<> cascades(Pass& pass, bool on) {
    if (!pass.by_list) return {};
    return pass.db.exec(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

// Copies what the log holds into the database file, as far as no reader still needs it, without
// a lock that writers wait for. Answers the pages in the log.
Result<std::int64_t> copy_log(Pass& pass) {
    const auto start = Clock::now();
    auto stmt = pass.db.prepare("PRAGMA wal_checkpoint(PASSIVE)");
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    // One row: busy, pages in the log, pages copied.
    const std::int64_t pages = *step == Stmt::Step::row ? stmt->column_int64(1) : 0;
    pass.figures.copying +=
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    return pages;
}

// Copies until a copy finds nothing new (a writer let in meanwhile wrote behind the last one),
// for `kLogCatchUp` at most, then copies the rest holding the write lock, so that the next write
// starts the log again ("TRUNCATE" also empties the file). Waits `kLogRestartWaitMs` at most for
// another writer or for readers and otherwise leaves it to the next time. That last copy counts
// as holding the lock.
Result<> restart_log(Pass& pass, std::string_view mode) {
    const auto until = Clock::now() + kLogCatchUp;
    std::int64_t before = -2;
    for (;;) {
        auto pages = copy_log(pass);
        if (!pages) return fail(std::move(pages.error()));
        if (*pages == before || Clock::now() >= until) break;
        before = *pages;
    }
    pass.db.set_busy_wait(kLogRestartWaitMs);
    const auto start = Clock::now();
    Result<> copied = pass.db.exec(fmt::format("PRAGMA wal_checkpoint({})", mode));
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    pass.figures.locked += held;
    pass.figures.longest_batch = std::max(pass.figures.longest_batch, held);
    pass.db.set_busy_wait(kDatabaseBusyTimeoutMs);
    return copied;
}

// Between two batches: copies the log into the database file, waits out the rest of the pause,
// and makes the log start again when it has grown.
Result<> between_batches(Pass& pass) {
    const auto gap_start = Clock::now();
    auto pages = copy_log(pass);
    if (!pages) return fail(std::move(pages.error()));
    std::this_thread::sleep_until(gap_start + pass.pacing.pause);
    if (*pages >= kLogRestartPages) return restart_log(pass, "RESTART");
    return {};
}

// Sizes the next batch by the time this one took: a mail's cost varies with its source and
// attachments, and a loaded machine makes every one slower. Growth is at most twofold.
void size_next_batch(Pass& pass, std::int64_t limit) {
    const auto aim = std::chrono::duration_cast<std::chrono::microseconds>(pass.pacing.batch_time);
    const std::int64_t held = pass.held.count();
    const std::int64_t scaled = held > 0 ? limit * aim.count() / held : limit * 2;
    pass.batch = std::clamp(std::min(scaled, limit * 2), kSmallestBatch, kLargestBatch);
}

Result<std::int64_t> drain_mails(Pass& pass, std::string_view mailbox) {
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t limit = pass.batch;
        auto deleted = delete_mails(pass, mailbox, limit);
        if (!deleted) return fail(std::move(deleted.error()));
        total += *deleted;
        if (*deleted < limit) return total;
        size_next_batch(pass, limit);
        if (auto paused = between_batches(pass); !paused) return fail(std::move(paused.error()));
    }
}

// Sent records refer to nothing that needs removing with them; they go by the same sizes.
Result<> drain_sent(Pass& pass, std::string_view mailbox) {
    for (;;) {
        const std::int64_t limit = pass.batch;
        auto deleted =
            locked(pass, [&] { return run_cached(pass.db, kDeleteSent, mailbox, limit); });
        if (!deleted) return fail(std::move(deleted.error()));
        if (*deleted < limit) return {};
        size_next_batch(pass, limit);
        if (auto paused = between_batches(pass); !paused) return paused;
    }
}

Result<std::optional<std::string>> next_marked(Db& db) {
    auto stmt = db.prepare(kNextMarked);
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == Stmt::Step::done) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
}

// The background runner: one pass at a time for the whole program, over every database file
// that asked for one. Never destroyed, as a detached pass may still run while the program ends.
struct Runner {
    std::mutex mutex;
    std::condition_variable idle;
    std::set<std::filesystem::path> waiting;
    bool running = false;
};

Runner& runner() {
    static Runner* made = new Runner();
    return *made;
}

void run_waiting_passes() {
    Runner& r = runner();
    // Also when a panic ends the thread: a later start must be able to run again.
    struct Done {
        Runner& r;
        ~Done() {
            std::lock_guard lock(r.mutex);
            r.running = false;
            r.idle.notify_all();
        }
    } done{r};
    for (;;) {
        std::filesystem::path path;
        {
            std::lock_guard lock(r.mutex);
            if (r.waiting.empty()) return;
            path = *r.waiting.begin();
            r.waiting.erase(r.waiting.begin());
        }
        if (auto pass = remove_marked_mailboxes(path); !pass) {
            log_line(fmt::format("[MAILBOX] 删除本机邮件失败：{}", pass.error().full_text()));
        }
    }
}

}  // namespace

Result<std::int64_t> mark_mailboxes_for_removal(Db& db, std::string_view id, std::string_view email,
                                                bool personal) {
    auto stmt = db.prepare(
        "UPDATE mailbox_connections SET removal_started_at = ?4 WHERE removal_started_at IS NULL "
        "AND (id = ?1 OR (?3 AND email = ?2 AND server_linked = 0))");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(id, email, static_cast<std::int64_t>(personal ? 1 : 0),
                                    now_rfc3339_millis());
        !bound) {
        return fail(std::move(bound.error()));
    }
    if (auto ran = stmt->run(); !ran) return fail(std::move(ran.error()));
    return db.changes();
}

Result<RemovalFigures> remove_marked_mailboxes(const std::filesystem::path& db_path,
                                               const RemovalPacing& pacing) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    // The batches walk the same index and table pages one after another; a larger cache than
    // the default 2 MB keeps them from being read again for every batch. A batch lost to a
    // crash before the disk has it is done again by the next pass (the mark is on disk), so
    // the pass's commits need not wait for the disk.
    if (auto set = db->exec("PRAGMA cache_size = -32768; PRAGMA temp_store = MEMORY; "
                            "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0");
        !set) {
        return fail(std::move(set.error()));
    }
    Pass pass{*db, pacing, {}, std::max(pacing.first_batch, kSmallestBatch)};
    auto listed = dependents_as_listed(*db);
    if (!listed) return fail(std::move(listed.error()));
    pass.by_list = *listed;
    if (pass.by_list) {
        if (auto made = db->exec(kBatchTable); !made) return fail(std::move(made.error()));
    }
    for (;;) {
        auto marked = next_marked(*db);
        if (!marked) return fail(std::move(marked.error()));
        if (!*marked) break;
        const std::string& id = **marked;
        if (auto off = cascades(pass, false); !off) return fail(std::move(off.error()));
        auto mails = drain_mails(pass, id);
        if (!mails) return fail(std::move(mails.error()));
        pass.figures.mails += *mails;
        if (auto sent = drain_sent(pass, id); !sent) return fail(std::move(sent.error()));
        if (auto on = cascades(pass, true); !on) return fail(std::move(on.error()));
        auto gone = locked(pass, [&] { return run_cached(*db, kDeleteMailbox, id); });
        if (!gone) return fail(std::move(gone.error()));
        pass.figures.mailboxes += 1;
    }
    // What is left in the log goes into the file now rather than at some writer's commit, and
    // the file is emptied.
    if (pass.figures.batches > 0) {
        if (auto emptied = restart_log(pass, "TRUNCATE"); !emptied) {
            return fail(std::move(emptied.error()));
        }
    }
    return pass.figures;
}

void start_mailbox_removals(const std::filesystem::path& db_path) {
    Runner& r = runner();
    {
        std::lock_guard lock(r.mutex);
        r.waiting.insert(db_path);
        if (r.running) return;
        r.running = true;
    }
    auto thread = spawn_named_thread("mailbox-removal", run_waiting_passes);
    if (thread) {
        thread->detach();
        return;
    }
    // The marks stay on disk; the next start takes them up.
    log_line(fmt::format("[MAILBOX] 删除本机邮件失败：{}", thread.error().full_text()));
    std::lock_guard lock(r.mutex);
    r.waiting.clear();
    r.running = false;
    r.idle.notify_all();
}

bool wait_for_mailbox_removals(std::chrono::milliseconds timeout) {
    Runner& r = runner();
    std::unique_lock lock(r.mutex);
    return r.idle.wait_for(lock, timeout, [&] { return !r.running && r.waiting.empty(); });
}

}  // namespace corvane

#include "mail/mailbox_removal.h"

#include <fmt/format.h>

#include <algorithm>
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

// The rows of one batch are picked through the mailbox's index and deleted by row number; the
// schema's cascades take each mail's attachments and handling events along and clear the
// references of sent records to it.
constexpr std::string_view kDeleteMails =
    "DELETE FROM email_messages WHERE rowid IN "
    "(SELECT rowid FROM email_messages WHERE mailbox_id = ?1 LIMIT ?2)";
constexpr std::string_view kDeleteSent =
    "DELETE FROM sent_email_messages WHERE rowid IN "
    "(SELECT rowid FROM sent_email_messages WHERE mailbox_id = ?1 LIMIT ?2)";
// Also takes, through the cascades, anything a sync pass still in flight stored after the last
// batch; that is a handful of rows at most.
constexpr std::string_view kDeleteMailbox =
    "DELETE FROM mailbox_connections WHERE id = ?1 AND removal_started_at IS NOT NULL";
constexpr std::string_view kNextMarked =
    "SELECT id FROM mailbox_connections WHERE removal_started_at IS NOT NULL "
    "ORDER BY removal_started_at, id LIMIT 1";

constexpr std::int64_t kSmallestBatch = 10;
constexpr std::int64_t kLargestBatch = 5000;

struct Pass {
    Db& db;
    const RemovalPacing& pacing;
    RemovalFigures figures;
    std::int64_t batch;
    std::chrono::microseconds held{0};  // by the last transaction
};

// Runs `sql` with `args` in one write transaction and counts the time the lock was held;
// answers the rows the statement itself deleted.
template <class... Args>
Result<std::int64_t> locked_delete(Pass& pass, std::string_view sql, const Args&... args) {
    auto stmt = pass.db.prepare_cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    auto tx = begin_immediate(pass.db);
    if (!tx) return fail(std::move(tx.error()));
    // The lock is held from here: waiting for it above is not holding it.
    const auto start = Clock::now();
    if (auto bound = (*stmt)->bind_all(args...); !bound) return fail(std::move(bound.error()));
    if (auto ran = (*stmt)->run(); !ran) return fail(std::move(ran.error()));
    const std::int64_t deleted = pass.db.changes();
    (*stmt)->reset();
    if (auto done = tx->commit(); !done) return fail(std::move(done.error()));
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    pass.held = held;
    pass.figures.batches += 1;
    pass.figures.longest_batch = std::max(pass.figures.longest_batch, held);
    return deleted;
}

// Deletes the rows of `sql` under `mailbox` batch by batch until one comes back short.
Result<std::int64_t> drain(Pass& pass, std::string_view sql, std::string_view mailbox) {
    const auto aim = std::chrono::duration_cast<std::chrono::microseconds>(pass.pacing.batch_time);
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t limit = pass.batch;
        auto deleted = locked_delete(pass, sql, mailbox, limit);
        if (!deleted) return fail(std::move(deleted.error()));
        total += *deleted;
        if (*deleted < limit) return total;
        // The next batch is sized by the time this one took: a mail's cost varies with its
        // source and attachments, and a loaded machine makes every one slower. Growth is at
        // most twofold.
        const std::int64_t held = pass.held.count();
        const std::int64_t scaled = held > 0 ? limit * aim.count() / held : limit * 2;
        pass.batch = std::clamp(std::min(scaled, limit * 2), kSmallestBatch, kLargestBatch);
        std::this_thread::sleep_for(pass.pacing.pause);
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
    // the default 2 MB keeps them from being read again for every batch.
    if (auto sized = db->exec("PRAGMA cache_size = -32768"); !sized) return fail(std::move(sized.error()));
    Pass pass{*db, pacing, {}, std::max(pacing.first_batch, kSmallestBatch)};
    for (;;) {
        auto marked = next_marked(*db);
        if (!marked) return fail(std::move(marked.error()));
        if (!*marked) return pass.figures;
        const std::string& id = **marked;
        auto mails = drain(pass, kDeleteMails, id);
        if (!mails) return fail(std::move(mails.error()));
        pass.figures.mails += *mails;
        if (auto sent = drain(pass, kDeleteSent, id); !sent) return fail(std::move(sent.error()));
        if (auto gone = locked_delete(pass, kDeleteMailbox, id); !gone) {
            return fail(std::move(gone.error()));
        }
        pass.figures.mailboxes += 1;
    }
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

#include "mail/cleaned_body_cache.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

namespace corvane {

namespace {

// How long a cache write waits for another writer. A sync batch holds the write lock for tens of
// milliseconds; a longer wait would add to the open it is meant to speed up.
constexpr int kCacheWriteWaitMs = 20;

std::int64_t unix_seconds(SysTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Result<std::int64_t> pragma_value(Db& db, std::string_view name) {
    auto stmt = db.prepare(fmt::format("PRAGMA {}", name));
    if (!stmt) return fail(std::move(stmt.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    return *step == Stmt::Step::row ? stmt->column_int64(0) : 0;
}

// Runs `work` as a cache write: waiting at most `kCacheWriteWaitMs` for another writer, and
// committing without waiting for the disk (synchronous=NORMAL: a crash may lose the last kept
// rows, which only costs their next open). The connection's own settings are put back after,
// whatever `work` answered.
template <class Work>
Result<> as_cache_write(Db& db, Work&& work) {
    const int wait = db.busy_wait_ms();
    auto sync = pragma_value(db, "synchronous");
    if (!sync) return fail(std::move(sync.error()));
    if (auto set = db.exec("PRAGMA synchronous = NORMAL"); !set) return set;
    db.set_busy_wait(kCacheWriteWaitMs);
    Result<> outcome = work();
    db.set_busy_wait(wait);
    if (auto back = db.exec(fmt::format("PRAGMA synchronous = {}", *sync)); !back) return back;
    return outcome;
}

Result<> keep_in_transaction(Db& db, const std::string& id, int cleaner_version,
                             std::string_view html, std::int64_t now, std::int64_t cap_bytes) {
    auto transaction = begin_immediate(db);
    if (!transaction) return fail(std::move(transaction.error()));
    // The select keeps a row from being written for a mail that is not (or no longer) here; the
    // foreign key would refuse it anyway, but only as an error.
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO email_clean_bodies (email_message_id, cleaner_version, html, "
        "size_bytes, used_at) SELECT id, ?2, ?3, ?4, ?5 FROM email_messages WHERE id = ?1");
    if (!insert) return fail(std::move(insert.error()));
    if (auto bound = insert->bind_all(id, cleaner_version, html,
                                      static_cast<std::int64_t>(html.size()), now);
        !bound)
        return bound;
    if (auto ran = insert->run(); !ran) return ran;

    auto total = db.prepare("SELECT coalesce(sum(size_bytes), 0) FROM email_clean_bodies");
    if (!total) return fail(std::move(total.error()));
    auto step = total->step();
    if (!step) return fail(std::move(step.error()));
    std::int64_t held = *step == Stmt::Step::row ? total->column_int64(0) : 0;
    if (held > cap_bytes) {
        // Oldest use first; the row just kept goes last, and only when it alone is over the cap.
        auto oldest = db.prepare(
            "SELECT email_message_id, size_bytes FROM email_clean_bodies "
            "ORDER BY email_message_id = ?1, used_at, email_message_id");
        if (!oldest) return fail(std::move(oldest.error()));
        if (auto bound = oldest->bind_all(id); !bound) return bound;
        std::vector<std::string> dropped;
        while (held > cap_bytes) {
            auto row = oldest->step();
            if (!row) return fail(std::move(row.error()));
            if (*row == Stmt::Step::done) break;
            dropped.push_back(oldest->column_text(0));
            held -= oldest->column_int64(1);
        }
        oldest->reset();
        for (const std::string& gone : dropped) {
            if (auto ran = drop_cleaned_body(db, gone); !ran) return ran;
        }
    }
    return transaction->commit();
}

}  // namespace

Result<std::optional<std::string>> read_cleaned_body(Db& db, const std::string& id,
                                                     int cleaner_version, SysTime now) {
    auto stmt = db.prepare(
        "SELECT html, used_at FROM email_clean_bodies WHERE email_message_id = ?1 AND "
        "cleaner_version = ?2");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(id, cleaner_version); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == Stmt::Step::done) return std::optional<std::string>{};
    std::optional<std::string> html(std::string(stmt->column_bytes(0)));
    const std::int64_t used_at = stmt->column_int64(1);
    const std::int64_t at = unix_seconds(now);
    if (at - used_at >= kCleanedBodyTouchSeconds) {
        stmt->reset();
        // The use mark only orders evictions: a busy database skips it rather than wait.
        (void)as_cache_write(db, [&]() -> Result<> {
            auto touch = db.prepare(
                "UPDATE email_clean_bodies SET used_at = ?2 WHERE email_message_id = ?1");
            if (!touch) return fail(std::move(touch.error()));
            if (auto bound = touch->bind_all(id, at); !bound) return bound;
            return touch->run();
        });
    }
    return html;
}

Result<> keep_cleaned_body(Db& db, const std::string& id, int cleaner_version,
                           std::string_view html, SysTime now, std::int64_t cap_bytes) {
    if (html.size() > kCleanedBodyMaxBytes) return {};
    return as_cache_write(db, [&] {
        return keep_in_transaction(db, id, cleaner_version, html, unix_seconds(now), cap_bytes);
    });
}

Result<> drop_cleaned_body(Db& db, const std::string& id) {
    auto stmt = db.prepare("DELETE FROM email_clean_bodies WHERE email_message_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(id); !bound) return bound;
    return stmt->run();
}

}  // namespace corvane

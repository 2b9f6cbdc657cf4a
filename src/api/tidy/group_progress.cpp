/*
 * Keeps the local group items in step with the gateway's worker_jobs rows and builds the counts
 * shown for a job. A refresh picks pending items from the local table, fetches their queue rows by
 * dedupe key, lets `settle` turn each row into a local status and writes that back under a "still
 * pending" condition. The page's view, the processing round and the check before a retry share
 * this refresh and meet only in the database, as nothing is held in memory between calls. The
 * retry relies on the order of its checks: no active job, then no pending item, and only then are
 * the failed lists read.
 */
#include "api/tidy/group_progress.h"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

#include "api/shell/shell.h"
#include "api/tidy/gate.h"
#include "base/database.h"
#include "base/logging.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

// Limits both the local selection and the gateway query. A gateway limit below the batch would cut
// off rows, and `settle` would take those items for lost and fail them.
constexpr std::int64_t kRefreshBatch = 100;
constexpr std::size_t kGroupProgressErrorChars = 300;
// Caps only the id list, not the count: 620 failed items show as "failed" 620 with 500 ids.
constexpr std::size_t kShownFailedIds = 500;
constexpr std::string_view kNotSettled =
    "上一次整理排给后台的“归到一起”还没处理完，请等它完成后再开始";

std::optional<Db> group_progress_open_local(const AppState& state) {
    if (!state.db_path) return std::nullopt;
    auto db = open_database(*state.db_path);
    if (!db) return std::nullopt;
    return std::move(*db);
}

// The first column of every row of `sql` bound to `id`, as texts; unreadable rows skipped, a
// failing statement ending the list.
std::vector<std::string> group_progress_texts_of(Db& db, std::string_view sql, std::string_view id,
                                                 std::optional<std::int64_t> limit = std::nullopt) {
    // `limit` is bound as ?2, so it may be given only when the statement has that parameter.
    std::vector<std::string> texts;
    auto stmt = db.prepare(sql);
    if (!stmt || !stmt->bind(1, id)) return texts;
    if (limit && !stmt->bind(2, *limit)) return texts;
    for (;;) {
        auto step = stmt->step();
        if (!step || *step != Stmt::Step::row) break;
        if (auto text = stmt->column_optional_text(0)) texts.push_back(std::move(*text));
    }
    return texts;
}

// A missing key reads as JSON null, so callers can test the type or compare without a separate
// lookup. The reference points into `row` or to the static null and must not outlive `row`.
const nlohmann::json& group_progress_member(const nlohmann::json& row, const char* key) {
    static const nlohmann::json kNull;
    auto it = row.find(key);
    return it == row.end() ? kNull : *it;
}

struct Settled {
    std::string status;
    std::optional<std::string> error;
};

// How the queue's row for one item leaves it, first rule first.
Settled settle(const nlohmann::json* row, std::optional<std::optional<std::int64_t>> stored) {
    if (!row) return {"failed", "后台队列里找不到这封的任务"};
    // The outer optional is empty when the local row could not be read, the inner one when its
    // queue id is NULL. In both cases there is nothing to compare and the item is judged by the
    // dedupe key alone.
    if (stored && *stored) {
        const nlohmann::json& id = group_progress_member(*row, "id");
        // JSON integers may be held signed or unsigned, so each kind has its own comparison.
        // Without the `>= 0` test a stored -1 would be cast to 18446744073709551615 and could
        // equal an unsigned id of that value.
        const bool same = id.is_number_integer() &&
                          (id.is_number_unsigned()
                               ? id.get<std::uint64_t>() == static_cast<std::uint64_t>(**stored) &&
                                     **stored >= 0
                               : id.get<std::int64_t>() == **stored);
        // Decided before the status is looked at: with 41 stored and a row with id 57, even a
        // "completed" row fails the item, since that result belongs to another queue job.
        if (!same) return {"failed", "后台任务被别的操作替换，无法确认这一批的结果"};
    }
    const nlohmann::json& status = group_progress_member(*row, "status");
    if (status == "failed") {
        const nlohmann::json& last = group_progress_member(*row, "last_error");
        return {"failed", first_chars(last.is_string() ? last.get<std::string>() : "后台处理失败",
                                      kGroupProgressErrorChars)};
    }
    if (status == "completed") return {"completed", std::nullopt};
    if (status == "cancelled") return {"cancelled", std::nullopt};
    // Other statuses, a missing one included, keep the item pending, so a later batch asks again
    // instead of settling on a guess.
    return {"pending", std::nullopt};
}

// The stored queue job id: an integer, null, or none when there is no readable row.
std::optional<std::optional<std::int64_t>> stored_queue_id(Db& db, std::string_view job_id,
                                                           std::string_view mail_id) {
    auto stmt = db.prepare_cached(
        "SELECT queue_job_id FROM mail_tidy_group_items WHERE job_id = ?1 AND email_id = ?2");
    if (!stmt || !(*stmt)->bind_all(job_id, mail_id)) return std::nullopt;
    auto step = (*stmt)->step();
    if (!step || *step != Stmt::Step::row) return std::nullopt;
    // Taken before the reset, after which the column can no longer be read.
    auto id = (*stmt)->column_optional_int64(0);
    (*stmt)->reset();
    return id;
}

// The job's group items counted, or null without any.
nlohmann::json group_progress(const AppState& state, std::string_view job_id, bool refreshed) {
    auto db = group_progress_open_local(state);
    if (!db) return nullptr;
    // The fixed order decides which failed ids survive the cap: those of the earliest created
    // items, with the mail id breaking ties.
    auto stmt = db->prepare(
        "SELECT email_id, status FROM mail_tidy_group_items WHERE job_id = ?1 ORDER BY created_at, "
        "email_id");
    if (!stmt || !stmt->bind(1, job_id)) return nullptr;
    std::int64_t total = 0, completed = 0, pending = 0, failed = 0, cancelled = 0;
    std::vector<std::string> failed_ids;
    for (;;) {
        auto step = stmt->step();
        if (!step || *step != Stmt::Step::row) break;
        auto mail_id = stmt->column_optional_text(0);
        auto status = stmt->column_optional_text(1);
        // Skipped before `total` is raised, so the total stays the sum of the four status counts.
        if (!mail_id || !status) continue;
        ++total;
        if (*status == "failed") {
            ++failed;
            if (failed_ids.size() < kShownFailedIds) failed_ids.push_back(std::move(*mail_id));
        } else if (*status == "completed") {
            ++completed;
        } else if (*status == "cancelled") {
            ++cancelled;
        } else {
            // An unknown status counts as pending and so keeps "settled" false.
            ++pending;
        }
    }
    if (total == 0) return nullptr;
    return {{"total", total},
            {"completed", completed},
            {"pending", pending},
            {"failed", failed},
            {"cancelled", cancelled},
            {"failedIds", failed_ids},
            {"settled", pending == 0},
            {"refreshed", refreshed},
            {"backgroundEnabled", tidy_background_enabled(state)}};
}

}  // namespace

ApiError local_database_error(const Error& error) {
    return api_error_with_status(500, "读本机库失败：" + error.full_text());
}

std::int64_t tidy_counter_value(const nlohmann::json& counters, std::string_view key) {
    if (!counters.is_object()) return 0;
    auto it = counters.find(std::string(key));
    if (it == counters.end() || !it->is_number_integer()) return 0;
    // A value above INT64_MAX, such as 9223372036854775808, gives 0; cast directly, it would turn
    // negative.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                   ? 0
                   : static_cast<std::int64_t>(it->get<std::uint64_t>());
    return std::max<std::int64_t>(it->get<std::int64_t>(), 0);
}

ApiResult<> refresh_tidy_group_batch(const AppState& state, const RequestContext& context,
                                     std::string_view job_id, const TidyClock& now) {
    std::vector<std::string> ids;
    {
        // The connection lives only in this block, so none is held open during the gateway
        // request; the writes open their own.
        auto db = group_progress_open_local(state);
        if (!db) return {};
        // Items that stay pending also get a new updated_at and move to the back. With 250 of
        // them, the first call checks 100, the second the next 100, and the third the last 50 plus
        // 50 from the first call.
        ids = group_progress_texts_of(
            *db,
            "SELECT email_id FROM mail_tidy_group_items WHERE job_id = ?1 AND status = "
            "'pending' ORDER BY updated_at, email_id LIMIT ?2",
            job_id, kRefreshBatch);
    }
    if (ids.empty()) return {};
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    // The key carries the mail id but no job id, so rows queued for the same mail by different
    // jobs look alike here; the id check in `settle` tells them apart.
    for (const std::string& id : ids) keys.push_back(fmt::format("work-claim:{}", id));

    GatewayQuery query = scope_filter(context);
    // Selects the key used for matching and the three fields `settle` reads.
    query.query_param("select", "id,dedupe_key,status,last_error")
        .query_in_strings("dedupe_key", keys)
        .query_param_number("limit", static_cast<std::uint64_t>(kRefreshBatch));
    auto rows = select_or_reply(context, "worker_jobs", query);
    // Must return before the loop: a failed read treated as an empty answer would mark the whole
    // batch as missing from the queue.
    if (!rows) return refuse(std::move(rows.error()));

    auto db = group_progress_open_local(state);
    if (!db) return {};
    const std::string at = format_rfc3339_millis(now());
    // One transaction for the batch: a commit per item would cost a disk sync each. Each write
    // still changes only an item that is pending, so a refresh running beside this one settles an
    // item at most once.
    auto batch = begin_immediate(*db);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const nlohmann::json* row = nullptr;
        for (const nlohmann::json& candidate : *rows) {
            if (candidate.is_object() &&
                group_progress_member(candidate, "dedupe_key") == keys[i]) {
                row = &candidate;
                break;
            }
        }
        // `row` is still null when no queue row carries the key, which settles the item as failed.
        const Settled settled = settle(row, stored_queue_id(*db, job_id, ids[i]));
        auto update = db->prepare_cached(
            "UPDATE mail_tidy_group_items SET status = ?3, error = ?4, updated_at = ?5 WHERE job_id "
            "= ?1 AND email_id = ?2 AND status = 'pending'");
        // A failed write is passed over: the item stays pending and is picked again by a later
        // refresh.
        if (update && (*update)->bind_all(job_id, ids[i], settled.status, settled.error, at))
            (void)(*update)->run();
    }
    // If the transaction could not be started, the updates above ran one by one and there is
    // nothing to commit.
    if (batch) (void)batch->commit();
    return {};
}

std::optional<std::string> find_tidy_job_with_pending_group(const AppState& state,
                                                            std::string_view team_id) {
    auto db = group_progress_open_local(state);
    if (!db) return std::nullopt;
    // Finished jobs are found too, and the retention in insert_tidy_job spares jobs with pending
    // items, so their grouping can be followed to the end.
    auto found = group_progress_texts_of(
        *db,
        "SELECT j.id FROM mail_tidy_jobs j WHERE j.team_id = ?1\n"
        "AND EXISTS (SELECT 1 FROM mail_tidy_group_items i WHERE i.job_id = j.id "
        "AND i.status = 'pending')\n"
        "ORDER BY j.created_at DESC LIMIT 1",
        team_id);
    if (found.empty()) return std::nullopt;
    return found.front();
}

ApiResult<> ensure_tidy_group_settled(const AppState& state, const RequestContext& context) {
    auto pending = find_tidy_job_with_pending_group(state, context.team_id);
    if (!pending) return {};
    (void)refresh_tidy_group_batch(state, context, *pending);
    // The second lookup decides, which is why the refresh result can be ignored: after a failed
    // gateway read the items are still pending and the answer is 409. With 150 pending items one
    // call settles at most 100, so the caller has to try again.
    if (find_tidy_job_with_pending_group(state, context.team_id))
        return refuse(api_error_with_status(409, kNotSettled));
    return {};
}

bool tidy_background_enabled(const AppState& state) { return desktop_screening_on(state); }

nlohmann::json tidy_job_view_with_progress(const AppState& state, const RequestContext& context,
                                           const TidyJob& job) {
    // Runs before the counting so that items settled just now are included. A failure only turns
    // "refreshed" false; the counts then come from the last known local state.
    const bool refreshed = refresh_tidy_group_batch(state, context, job.id).has_value();
    return tidy_job_json(job, group_progress(state, job.id, refreshed));
}

void refresh_tidy_group_progress(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) {
        log_line(fmt::format("[TIDY] 查归到一起的后台进度没成：{}", context.error().message));
        return;
    }
    // One job per round, the newest first; an older job gets its turn once the newer one has
    // nothing pending.
    auto pending = find_tidy_job_with_pending_group(state, context->team_id);
    if (!pending) return;
    if (auto refreshed = refresh_tidy_group_batch(state, *context, *pending); !refreshed)
        log_line(fmt::format("[TIDY] 查归到一起的后台进度没成：{}", refreshed.error().message));
}

ApiReply retry_failed_tidy_items(const AppState& state) {
    auto context = require_tidy_admin(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    if (load_active_tidy_job(state, context->team_id))
        return ApiReply::error(api_error_with_status(409, "已经有一个整理任务在进行，请先看当前任务"));
    // Has to precede the reading of failed items: one still pending could fail later and would be
    // missing from the retry.
    if (auto settled = ensure_tidy_group_settled(state, *context); !settled)
        return ApiReply::error(std::move(settled.error()));
    auto source = load_current_tidy_job(state, context->team_id);
    if (!source) return ApiReply::error(api_error_with_status(409, "还没有整理过"));

    std::vector<std::string> failed_items;
    if (auto db = group_progress_open_local(state))
        failed_items = group_progress_texts_of(
            *db,
            "SELECT email_id FROM mail_tidy_group_items WHERE job_id = ?1 AND "
            "status = 'failed' ORDER BY email_id",
            source->id);
    // Mails that failed only in grouping. With failed_ids {a, b} and failed items {b, c}, this
    // becomes {c}, `again` {a, b, c} and the count 3, so b is not retried twice.
    std::vector<std::string> group_only;
    for (std::string& id : failed_items)
        if (std::find(source->failed_ids.begin(), source->failed_ids.end(), id) ==
            source->failed_ids.end())
            group_only.push_back(std::move(id));
    std::vector<std::string> again = source->failed_ids;
    again.insert(again.end(), group_only.begin(), group_only.end());
    if (again.empty()) return ApiReply::error(api_error_with_status(409, "没有失败的邮件"));

    // Checked with the source job's steps, before anything is stored, so a refusal leaves no
    // trace.
    if (auto ready = check_tidy_prerequisites(*context, source->steps); !ready)
        return ApiReply::error(std::move(ready.error()));

    // One statement records the whole retry job, so no reader ever sees it in another phase or
    // over the source's whole scope, and a failure leaves no job behind.
    const auto count = static_cast<std::int64_t>(again.size());
    TidyJobStart start;
    start.phase = "retry";
    start.failed_ids = again;
    // Laid over the default counters by insert_tidy_job. The source's own "changed" and processed
    // values travel along under the retry keys, while the new job's "changed" starts at 0.
    start.counters = {{"emails", count},
                      {"groupOnlyIds", group_only},
                      {"retryChanged", tidy_counter_value(source->counters, "changed")},
                      {"retryFailed", count},
                      {"retryProcessed", source->processed}};
    auto job = insert_tidy_job(state, *context, source->steps, source->scope, count, count, 0, start);
    if (!job) return ApiReply::error(std::move(job.error()));
    // Comes after the insert, so whoever is woken finds the job's row already there.
    if (state.process_wake) state.process_wake->notify();

    // Read again because the job may have moved on since the wake; "job" is null if nothing can be
    // loaded.
    auto current = load_current_tidy_job(state, context->team_id);
    return ApiReply::json(
        {{"job", current ? tidy_job_view_with_progress(state, *context, *current) : nlohmann::json()}});
}

}  // namespace corvane

#include "api/tidy/round.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <span>

#include "api/tidy/control.h"
#include "api/tidy/estimate.h"
#include "api/tidy/group.h"
#include "api/tidy/relabel.h"
#include "core/app_state.h"
#include "base/database.h"
#include "base/logging.h"
#include "runtime/wake_signal.h"

namespace corvane {

namespace {

constexpr int kUnitsPerRound = 4;
constexpr std::size_t kRoundIdChunk = 100;
constexpr std::string_view kFetchedCursor = "fetched:";
constexpr std::string_view kNotAdminNote = "只有团队管理者可以整理邮件";

std::string round_row_id(const nlohmann::json& row) {
    if (!row.is_object()) return {};
    auto it = row.find("id");
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> round_string_list(const TidyJob& job, const char* key) {
    auto it = job.counters.find(key);
    return it == job.counters.end() ? std::vector<std::string>() : collect_json_array_strings(*it);
}

std::int64_t round_saturating_add(std::int64_t a, std::uint64_t b) {
    const auto max = std::numeric_limits<std::int64_t>::max();
    return b > static_cast<std::uint64_t>(max - a) ? max : a + static_cast<std::int64_t>(b);
}

// The phase moved on after an empty page: a next phase continues, "done" finishes.
TidyRunOutcome after_empty_page(TidyJob& job) {
    return advance_tidy_phase(job) ? TidyRunOutcome::continued_with(0)
                                   : TidyRunOutcome::finished_job();
}

// The job's total worked out again once fetching and waiting are over, for a step phase.
ApiResult<void> refresh_stale_total(const AppState& state, const RequestContext& context,
                                    TidyJob& job) {
    auto stale = job.counters.find("totalStale");
    if (stale == job.counters.end() || *stale != true) return {};
    auto estimate = build_tidy_estimate(state, context, job.steps, job.scope);
    if (!estimate) return refuse(std::move(estimate.error()));
    std::uint64_t total = 0;
    if (auto it = estimate->find("total"); it != estimate->end() && it->is_number_unsigned())
        total = it->get<std::uint64_t>();
    if (has_tidy_step(job.steps, "relabel") && !has_tidy_step(job.steps, "analyze") &&
        !has_tidy_step(job.steps, "group")) {
        auto unreached = count_unreached_fetched_mails(context, job);
        if (!unreached) return refuse(std::move(unreached.error()));
        total += *unreached;
    }
    job.total = round_saturating_add(0, total);
    job.counters.erase("totalStale");
    return {};
}

// Analyse or group: one page of the phase's filter handed to the phase's queue.
ApiResult<TidyRunOutcome> run_page_step(const AppState& state, const RequestContext& context,
                                        TidyJob& job) {
    const bool analyze = job.phase == "analyze";
    const GatewayQuery filter = analyze ? build_tidy_analysis_filter(context, job.scope)
                                        : build_tidy_group_filter(context, job.scope);
    auto page = read_tidy_page(context, filter, job.cursor_id);
    if (!page) return refuse(std::move(page.error()));
    if (page->empty()) return after_empty_page(job);
    job.cursor_id = round_row_id(page->back());
    std::uint64_t count = 0;
    if (analyze) {
        queue_tidy_reanalysis(state, context, job, *page);
        count = page->size();
    } else {
        count = enqueue_tidy_group_jobs(state, context, job, *page);
    }
    job.processed = round_saturating_add(job.processed, count);
    if (page->size() < kTidyPageSize) advance_tidy_phase(job);
    return TidyRunOutcome::continued_with(count);
}

// The next fetched mails after `last` (in byte order) that the pass over the scope did not
// cover: not deleted, never edited by hand, not through their first AI pass; at most a page.
ApiResult<std::vector<nlohmann::json>> next_fetched_page(const RequestContext& context,
                                                         const TidyJob& job, std::string_view last) {
    std::vector<std::string> candidates;
    for (std::string& id : round_string_list(job, "fetchedIds"))
        if (last.empty() || id > last) candidates.push_back(std::move(id));
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (std::size_t at = 0; at < candidates.size(); at += kRoundIdChunk) {
        const std::span<const std::string> chunk(candidates.data() + at,
                                                 std::min(kRoundIdChunk, candidates.size() - at));
        GatewayQuery query;
        query.query_filter("organization_id", "eq", context.organization_id)
            .query_filter("team_id", "eq", context.team_id)
            .query_param("select", kTidyPageColumns)
            .query_in_strings("id", chunk)
            .query_filter("deleted_at", "is", "null")
            .query_filter("labels_edited_at", "is", "null")
            .query_order("id.asc")
            .query_param_number("limit", 200);
        if (job.scope.untagged_only) query.query_filter("ai_labels", "eq", "[]");
        auto rows = select_or_reply(context, "email_messages", query);
        if (!rows) return refuse(std::move(rows.error()));
        std::erase_if(*rows, [](const nlohmann::json& row) {
            return row.is_object() && row.value("processing_status", nlohmann::json()) == "completed";
        });
        if (rows->empty()) continue;
        if (rows->size() > kTidyPageSize) rows->resize(kTidyPageSize);
        return std::move(*rows);
    }
    return std::vector<nlohmann::json>();
}

// Relabel: first the scope's pages, then the fetched mails the scope's pass could not reach.
ApiResult<TidyRunOutcome> run_relabel_paging(const AppState& state, const RequestContext& context,
                                             const std::vector<EmailLabel>& labels, TidyJob& job) {
    const bool has_fetched = !round_string_list(job, "fetchedIds").empty();
    if (!job.cursor_id || !job.cursor_id->starts_with(kFetchedCursor)) {
        auto page = read_tidy_page(context, build_tidy_relabel_filter(context, job.scope), job.cursor_id);
        if (!page) return refuse(std::move(page.error()));
        if (page->empty()) {
            if (!has_fetched) return after_empty_page(job);
            job.cursor_id = std::string(kFetchedCursor);
            return TidyRunOutcome::continued_with(0);
        }
        job.cursor_id = round_row_id(page->back());
        if (auto note = relabel_tidy_page(state, context, labels, job, *page))
            return TidyRunOutcome::paused_with(std::move(*note));
        job.processed = round_saturating_add(job.processed, page->size());
        if (page->size() < kTidyPageSize) {
            if (has_fetched)
                job.cursor_id = std::string(kFetchedCursor);
            else
                advance_tidy_phase(job);
        }
        return TidyRunOutcome::continued_with(page->size());
    }

    const std::string last = job.cursor_id->substr(kFetchedCursor.size());
    auto page = next_fetched_page(context, job, last);
    if (!page) return refuse(std::move(page.error()));
    if (page->empty()) return after_empty_page(job);
    job.cursor_id = std::string(kFetchedCursor) + round_row_id(page->back());
    if (auto note = relabel_tidy_page(state, context, labels, job, *page))
        return TidyRunOutcome::paused_with(std::move(*note));
    job.processed = round_saturating_add(job.processed, page->size());
    if (page->size() < kTidyPageSize) advance_tidy_phase(job);
    return TidyRunOutcome::continued_with(page->size());
}

// Retry: at most 15 failed mails through the job's steps again. The batch leaves the failed list
// only once it ran: a pause while relabelling keeps it at the front, for the resumed job.
ApiResult<TidyRunOutcome> run_retry_step(const AppState& state, const RequestContext& context,
                                         const std::vector<EmailLabel>& labels, TidyJob& job) {
    if (job.failed_ids.empty()) return TidyRunOutcome::finished_job();
    const std::size_t taken = std::min<std::size_t>(kTidyPageSize, job.failed_ids.size());
    const std::vector<std::string> batch(job.failed_ids.begin(), job.failed_ids.begin() + taken);
    const std::vector<std::string> failed_before = job.failed_ids;

    GatewayQuery query;
    query.query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_param("select", kTidyPageColumns)
        .query_in_strings("id", batch)
        .query_filter("deleted_at", "is", "null");
    auto rows = select_or_reply(context, "email_messages", query);
    if (!rows) return refuse(std::move(rows.error()));
    job.failed_ids.erase(job.failed_ids.begin(), job.failed_ids.begin() + taken);

    const std::vector<std::string> group_only = round_string_list(job, "groupOnlyIds");
    std::vector<nlohmann::json> grouped, full;
    for (nlohmann::json& row : *rows) {
        const std::string id = round_row_id(row);
        (std::find(group_only.begin(), group_only.end(), id) != group_only.end() ? grouped : full)
            .push_back(std::move(row));
    }
    const bool relabel = has_tidy_step(job.steps, "relabel");
    const bool analyze = has_tidy_step(job.steps, "analyze");
    if (!full.empty()) {
        if (relabel) {
            if (auto note = relabel_tidy_page(state, context, labels, job, full)) {
                job.failed_ids = failed_before;
                return TidyRunOutcome::paused_with(std::move(*note));
            }
        }
        if (analyze) queue_tidy_reanalysis(state, context, job, full);
    }
    const std::uint64_t group_full =
        has_tidy_step(job.steps, "group") ? enqueue_tidy_group_jobs(state, context, job, full) : 0;
    const std::uint64_t group_only_count = enqueue_tidy_group_jobs(state, context, job, grouped);
    const std::uint64_t handled =
        group_only_count + (relabel || analyze ? full.size() : group_full);
    if (handled <= batch.size()) {
        const auto lost = static_cast<std::int64_t>(batch.size() - handled);
        job.total = job.total < std::numeric_limits<std::int64_t>::min() + lost
                        ? std::numeric_limits<std::int64_t>::min()
                        : job.total - lost;
    }
    job.processed = round_saturating_add(job.processed, handled);
    return TidyRunOutcome::continued_with(handled);
}

// Whether this database holds a running job of any team: without one a round has nothing to do
// and asks the gateway nothing (the processing round comes every few minutes, signed in or not).
bool any_running_tidy_job(const AppState& state) {
    if (!state.db_path) return false;
    auto db = open_database(*state.db_path);
    if (!db) return false;
    auto stmt = db->prepare("SELECT 1 FROM mail_tidy_jobs WHERE state = 'running' LIMIT 1");
    if (!stmt) return false;
    auto step = stmt->step();
    return step && *step == Stmt::Step::row;
}

}  // namespace

ApiResult<TidyRunOutcome> run_tidy_job(const AppState& state, const RequestContext& context,
                                       const std::vector<EmailLabel>& labels, TidyJob& job,
                                       const TidyWaitClock& wait_clock) {
    if (job.phase == "relabel" || job.phase == "analyze" || job.phase == "group")
        if (auto refreshed = refresh_stale_total(state, context, job); !refreshed)
            return refuse(std::move(refreshed.error()));
    if (job.phase == "fetch") return run_tidy_fetch_step(state, context, job);
    if (job.phase == "wait") return run_tidy_wait_step(context, job, wait_clock);
    if (job.phase == "relabel") return run_relabel_paging(state, context, labels, job);
    if (job.phase == "analyze" || job.phase == "group") return run_page_step(state, context, job);
    if (job.phase == "retry") return run_retry_step(state, context, labels, job);
    return TidyRunOutcome::finished_job();
}

void run_tidy_round(const AppState& state) { run_tidy_round_with_clock(state, system_tidy_wait_clock()); }

void run_tidy_round_with_clock(const AppState& state, const TidyWaitClock& wait_clock) {
    if (!any_running_tidy_job(state)) return;
    auto context = gateway_request_context(state);
    if (!context) {
        log_line(fmt::format("[TIDY] 这一轮没跑成：{}", context.error().message));
        return;
    }
    auto job = load_active_tidy_job(state, context->team_id);
    if (!job || job->state != "running" || job->profile_id != context->profile_id) return;
    // The starter may have lost the administrator's role since: the job waits for one.
    if (context->role != "team_admin") {
        log_line(fmt::format("[TIDY] 任务暂停：{}", kNotAdminNote));
        set_tidy_job_state(state, job->id, "paused", std::string(kNotAdminNote));
        return;
    }
    auto labels = fetch_team_labels(*context);
    if (!labels) {
        log_line(fmt::format("[TIDY] 这一轮没跑成：{}", labels.error().message));
        return;
    }

    // One connection for the round, whose progress commits only write the log (synchronous =
    // NORMAL): a connection per unit paid a log sync for every page and, closing as the file's
    // last connection, a checkpoint with its syncs; held open, it also spares the classifier's
    // per-mail body reads that checkpoint. A power cut can only undo the latest units' progress,
    // and those units run again.
    if (!state.db_path) return;
    auto db = open_database(*state.db_path);
    if (!db || !db->exec("PRAGMA synchronous = NORMAL")) return;
    bool continued = false;
    for (int unit = 0; unit < kUnitsPerRound; ++unit) {
        auto job_state = read_tidy_job_state(*db, job->id);
        if (!job_state || *job_state != "running") break;
        auto outcome = run_tidy_job(state, *context, *labels, *job, wait_clock);
        if (!outcome) {
            log_line(fmt::format("[TIDY] 这一轮没跑成：{}", outcome.error().message));
            return;
        }
        if (outcome->kind == TidyRunOutcome::Kind::continued) {
            continued = true;
            save_tidy_progress(*db, *job);
            continue;
        }
        if (outcome->kind == TidyRunOutcome::Kind::finished) {
            finish_tidy_job(state, *context, *job);
            break;
        }
        log_line(fmt::format("[TIDY] 任务暂停：{}", outcome->note));
        save_tidy_progress(*db, *job);
        set_tidy_job_state(state, job->id, "paused", outcome->note);
        break;
    }
    if (continued && state.process_wake) state.process_wake->notify();
}

}  // namespace corvane

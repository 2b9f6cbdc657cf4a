#include "api/works/work_jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "gateway/request_context.h"
#include "api/shell/shell.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "kit/kit_engine.h"
#include "api/works/kit_entry.h"
#include "runtime/wake_signal.h"

namespace corvane {

namespace {

using nlohmann::json;

constexpr std::string_view kJobs = "worker_jobs";
constexpr std::string_view kJobSelect =
    "id,job_type,email_message_id,payload,status,priority,attempts,available_at,locked_until,"
    "last_error";
constexpr std::size_t kWorkJobsCandidateLimit = 100;
// What the queue keeps of a failure text, in UTF-16 code units, as the kit sends it.
constexpr std::size_t kErrorTextUnits = 2000;

void log_round_failure(const ApiError& error) {
    log_line(fmt::format("[工作] 后台任务这一轮没跑成：{}", error.message));
}

// A whole number of the row, or `fallback` when absent or anything else.
std::int64_t whole_or(const json& value, std::int64_t fallback) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n > std::uint64_t(INT64_MAX) ? fallback : std::int64_t(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return fallback;
}

bool work_jobs_is_text(const json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Due: a queued job from its `available_at` on (absent or unreadable counts as due), a running
// one once its lease has strictly passed (no or an unreadable `locked_until` counts as passed).
bool is_due(const json& row, SysTime now) {
    const json& status = json_member(row, "status");
    if (work_jobs_is_text(status, "queued")) {
        auto at = json_timestamp(json_member(row, "available_at"));
        return !at || *at <= now;
    }
    if (work_jobs_is_text(status, "running")) {
        auto until = json_timestamp(json_member(row, "locked_until"));
        return !until || *until < now;
    }
    return false;
}

bool is_desktop_kind(const json& row) {
    return work_jobs_is_text(json_member(row, "job_type"), "work_claim") ||
           work_jobs_is_text(json_member(json_member(row, "payload"), "step"), "screen") ||
           is_scene_seed_job(row);
}

// Priority descending, then `available_at` ascending with undated rows first, then id ascending.
void sort_candidates(std::vector<json>& rows) {
    struct Key {
        std::int64_t priority;
        std::optional<SysTime> available_at;
        std::int64_t id;
    };
    std::vector<std::pair<Key, json>> keyed;
    keyed.reserve(rows.size());
    for (json& row : rows) {
        Key key{whole_or(json_member(row, "priority"), 0),
                json_timestamp(json_member(row, "available_at")),
                whole_or(json_member(row, "id"), 0)};
        keyed.emplace_back(key, std::move(row));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first.priority != b.first.priority) return a.first.priority > b.first.priority;
        if (a.first.available_at != b.first.available_at) {
            if (!a.first.available_at) return true;
            if (!b.first.available_at) return false;
            return *a.first.available_at < *b.first.available_at;
        }
        return a.first.id < b.first.id;
    });
    rows.clear();
    for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

// The due candidates of the kinds this desktop takes, by the list request.
tl::expected<std::vector<json>, ApiError> list_candidates(const RequestContext& context,
                                                          SysTime now) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", kJobSelect)
        .query_in("job_type", {"work_claim", "work_rule"})
        .query_in("status", {"queued", "running"})
        .query_param("order", "available_at.asc")
        .query_param_number("limit", kWorkJobsCandidateLimit);
    auto rows = select_or_reply(context, kJobs, query);
    if (!rows) return tl::unexpected(std::move(rows.error()));
    std::vector<json> kept;
    for (json& row : *rows)
        if (is_due(row, now) && is_desktop_kind(row)) kept.push_back(std::move(row));
    return kept;
}

// Keeps scene seeds and the jobs whose mail lies in one of `mailbox_ids`.
tl::expected<std::vector<json>, ApiError> keep_own_mailboxes(
    const RequestContext& context, std::vector<json> rows,
    const std::vector<std::string>& mailbox_ids) {
    std::vector<std::string> mail_ids;
    for (const json& row : rows)
        if (auto id = json_text(json_member(row, "email_message_id"))) mail_ids.push_back(*id);
    std::set<std::string> own;
    if (!mail_ids.empty()) {
        GatewayQuery base;
        base.query_param("select", "id")
            .query_in_strings("mailbox_id", mailbox_ids)
            .query_param_number("limit", kWorkJobsCandidateLimit);
        auto found = gateway_get_by_ids(context, "email_messages", "id", mail_ids, base);
        if (!found) return tl::unexpected(std::move(found.error()));
        for (const json& mail : *found)
            if (auto id = json_text(json_member(mail, "id"))) own.insert(*id);
    }
    std::vector<json> kept;
    for (json& row : rows) {
        auto mail = json_text(json_member(row, "email_message_id"));
        if (is_scene_seed_job(row) || (mail && own.contains(*mail))) kept.push_back(std::move(row));
    }
    return kept;
}

// The conditional claim: it matches only while the row still has the attempts, status and time
// condition that were read, so of several claimers at most one gets the row back.
GatewayQuery claim_filter(std::int64_t id, std::int64_t attempts, bool running,
                          const std::string& now_text) {
    GatewayQuery filter;
    filter.query_filter_int("id", "eq", id).query_filter_int("attempts", "eq", attempts);
    if (running)
        filter.query_filter("status", "eq", "running").query_filter("locked_until", "lt", now_text);
    else
        filter.query_filter("status", "eq", "queued").query_filter("available_at", "lte", now_text);
    return filter;
}

json claim_body(const json& row, std::int64_t attempts, bool running, const std::string& worker_id,
                SysTime now) {
    const std::string now_text = format_rfc3339_micros(now);
    json body = {{"status", "running"},
                 {"attempts", attempts + 1},
                 {"locked_by", worker_id},
                 {"locked_until", format_rfc3339_micros(now + kWorkJobLease)},
                 {"started_at", now_text},
                 {"updated_at", now_text}};
    if (running && json_member(row, "last_error").is_null())
        body["last_error"] = "Worker lease expired";
    return body;
}

// A job whose kit call broke on its last attempt is failed in the queue: nothing else ever
// compares its attempts with its limit, so it would otherwise be claimed again after every lease.
void fail_on_last_attempt(const RequestContext& context, const json& job,
                          const std::string& worker_id, const std::string& error) {
    const json& max_attempts = json_member(job, "max_attempts");
    if (!max_attempts.is_number()) return;
    if (whole_or(json_member(job, "attempts"), 0) < whole_or(max_attempts, INT64_MAX)) return;
    (void)rpc_or_reply(context, "fail_worker_job",
                       json{{"p_job_id", json_member(job, "id")},
                            {"p_worker_id", worker_id},
                            {"p_error", first_utf16_units(error, kErrorTextUnits)}});
}

KitResult run_with_program_kit(const AppState& state, const RequestContext& context,
                               const json& job, std::string_view worker_id) {
    return kit_run_claimed_job(state, context, job, worker_id);
}

}  // namespace

bool is_scene_seed_job(const json& job) {
    return work_jobs_is_text(json_member(job, "job_type"), "work_rule") &&
           work_jobs_is_text(json_member(json_member(job, "payload"), "kind"), "scene");
}

void run_work_jobs_round(const AppState& state, const std::vector<std::string>& mailbox_ids,
                         const WorkJobsHooks& hooks) {
    if (mailbox_ids.empty()) return;
    if (!desktop_screening_on(state)) return;
    auto context = gateway_request_context(state);
    if (!context) return log_round_failure(context.error());

    auto candidates = list_candidates(*context, hooks.now());
    if (!candidates) return log_round_failure(candidates.error());
    auto rows = keep_own_mailboxes(*context, std::move(*candidates), mailbox_ids);
    if (!rows) return log_round_failure(rows.error());
    sort_candidates(*rows);

    const std::string worker_id = "desktop-" + new_uuid_v4();
    const decltype(hooks.run_job) run_job =
        hooks.run_job ? hooks.run_job : decltype(hooks.run_job)(run_with_program_kit);
    int budget = kWorkJobClaimBudget;
    int ran = 0;
    bool left_due = false;
    for (const json& row : *rows) {
        if (budget == 0) {
            left_due = true;
            break;
        }
        const SysTime now = hooks.now();
        const std::int64_t attempts = whole_or(json_member(row, "attempts"), 0);
        const std::int64_t id = whole_or(json_member(row, "id"), 0);
        const bool running = work_jobs_is_text(json_member(row, "status"), "running");
        --budget;
        auto claimed =
            update_or_reply(*context, kJobs,
                            claim_filter(id, attempts, running, format_rfc3339_micros(now)),
                            claim_body(row, attempts, running, worker_id, now));
        if (!claimed) return log_round_failure(claimed.error());
        if (claimed->empty()) continue;  // another worker won it, or it changed since the list

        const json& job = claimed->front();
        const std::string job_id = json_member(job, "id").dump();
        auto outcome = run_job(state, *context, job, worker_id);
        if (!outcome) {
            log_line(fmt::format("[工作] 任务 {} 没跑成：{}", job_id, outcome.error()));
            // A call that the program's exit stopped is no fault of the job: its lease brings
            // it back, as after a crash.
            if (!kit_engine_ending()) fail_on_last_attempt(*context, job, worker_id, outcome.error());
            break;
        }
        ++ran;
        const json& kind = json_member(*outcome, "outcome");
        if (work_jobs_is_text(kind, "requeued") &&
            json_member(*outcome, "pauseClaimsForSeconds").is_number()) {
            // The kit has postponed the job itself; the next round claims again.
            log_line("[工作] 模型繁忙，后台任务暂停到下一轮");
            break;
        }
        if (work_jobs_is_text(kind, "failed")) {
            const json& error = json_member(*outcome, "error");
            log_line(fmt::format("[工作] 任务 {} 失败：{}", job_id,
                                 error.is_string() ? error.get<std::string>() : std::string()));
        }
    }
    if (ran > 0) log_line(fmt::format("[工作] 后台任务跑完 {} 个", ran));
    // Due jobs beyond the round's budget are run by the next round at once rather than after the
    // loop's three-minute timer: a tidy that queued a few hundred claims would otherwise wait an
    // hour for them. Only a round that ran a job asks again, so claims that keep coming back
    // empty cannot keep the loop spinning.
    if (left_due && ran > 0 && state.process_wake) state.process_wake->notify();
}

}  // namespace corvane

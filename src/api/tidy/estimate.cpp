#include "api/tidy/estimate.h"

#include <algorithm>
#include <fmt/format.h>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "api/remote/parallel_reads.h"
#include "api/tidy/gate.h"
#include "base/logging.h"
#include "mail/inbox_backfill.h"
#include "mail/sync_services.h"

namespace corvane {

namespace {

constexpr auto kRemoteDeadline = std::chrono::seconds(8);
constexpr auto kCacheAge = std::chrono::seconds(300);
constexpr std::uint64_t kLongCount = 5000;

struct CacheEntry {
    std::chrono::steady_clock::time_point stored;
    RemoteCount count;
};

std::mutex g_cache_lock;
std::map<std::string, CacheEntry, std::less<>>& cache() {
    static std::map<std::string, CacheEntry, std::less<>> entries;
    return entries;
}

std::string database_key(const AppState& state) {
    return state.db_path ? state.db_path->string() : std::string();
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

nlohmann::json remote_count_to_json(const RemoteCount& count) {
    return {{"missing", count.missing},
            {"unreachable", count.unreachable},
            {"timedOut", count.timed_out},
            {"earliest", count.earliest ? nlohmann::json(format_rfc3339_millis(*count.earliest))
                                        : nlohmann::json()}};
}

ApiResult<nlohmann::json> build_tidy_estimate(const AppState& state, const RequestContext& context,
                                              std::span<const std::string> steps,
                                              const TidyScope& scope) {
    const bool relabel = has_tidy_step(steps, "relabel");
    const bool analyze = has_tidy_step(steps, "analyze");
    const bool group = has_tidy_step(steps, "group");
    const GatewayQuery base = tidy_untagged_scope_filter(context, scope);
    std::vector<std::string> local;
    if (group && state.mail_accounts)
        local = local_tidy_mailbox_ids(
            collect_active_mailbox_configs(state.mail_accounts->snapshot_mail_account_index()), scope);
    const bool has_local = !local.empty();

    const auto count = [&context](bool enabled, MailFilterBuilder build) -> ParallelJob<std::uint64_t> {
        return [&context, enabled, build = std::move(build)] {
            return count_email_messages_if(context, enabled, build);
        };
    };
    std::vector<ParallelJob<std::uint64_t>> jobs;
    jobs.push_back(count(true, [&] { return base; }));
    jobs.push_back(count(relabel, [&] { return build_tidy_relabel_filter(context, scope); }));
    jobs.push_back(count(analyze, [&] { return build_tidy_analysis_filter(context, scope); }));
    jobs.push_back(count(group, [&] { return build_tidy_group_filter(context, scope); }));
    jobs.push_back([&] { return count_tidy_manual(context, steps, base); });
    jobs.push_back(count(group && has_local, [&] { return tidy_local_group_filter(context, scope, local); }));
    jobs.push_back([&] { return count_tidy_relabel_group(context, steps, has_local, scope, local); });
    jobs.push_back(count(analyze && group && has_local,
                         [&] { return tidy_analysis_group_filter(context, scope, local); }));
    jobs.push_back(count(relabel && !analyze, [&] { return tidy_waiting_filter(context, scope); }));
    auto counts = run_parallel_counts(std::move(jobs));
    if (!counts) return refuse(std::move(counts.error()));

    const GatewayQuery edges = build_mail_scope_filter(context, scope);
    std::vector<ParallelJob<nlohmann::json>> reads;
    reads.push_back([&] { return read_scope_edge_time(context, edges, "received_at.asc"); });
    reads.push_back([&] { return read_scope_edge_time(context, edges, "received_at.desc"); });
    auto times = run_parallel_reads(std::move(reads));
    if (!times) return refuse(std::move(times.error()));

    const auto& c = *counts;
    const std::uint64_t in_scope = c[0], relabelled = c[1], analysed = c[2], candidates = c[3],
                        manual = c[4], grouped = c[5], relabel_group = c[6], analysis_group = c[7],
                        waiting = c[8];
    const std::uint64_t total = relabelled + analysed + grouped;
    return nlohmann::json{
        {"scope", in_scope},
        {"relabel", relabelled},
        {"analyze", analysed},
        {"group", grouped},
        {"manual", manual},
        {"waiting", waiting},
        {"unavailable", minus(candidates, grouped)},
        {"total", total},
        {"emails", minus(minus(total, relabel_group), analysis_group)},
        {"aiEmails", analysed},
        {"long", std::max({relabelled, analysed, grouped}) > kLongCount},
        {"estimateSeconds", (3 * analysed + 2 * relabelled + grouped / 4) / 4},
        {"earliest", (*times)[0]},
        {"latest", (*times)[1]}};
}

TidyMonotonicClock steady_tidy_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

RemoteCount count_remote_unfetched_mails(const AppState& state, const RequestContext& context,
                                         const TidyScope& scope, bool want_earliest, bool fresh,
                                         const TidyMonotonicClock& clock) {
    const std::vector<MailAccount> accounts = select_tidy_mail_accounts(state, scope);
    std::string ids;
    for (const MailAccount& account : accounts) ids += (ids.empty() ? "" : ",") + account.id;
    const std::string key = fmt::format("{}|{}|{}|{}|{}", database_key(state), context.team_id,
                                        scope.since ? scope.since->substr(0, 10) : std::string(),
                                        ids, want_earliest ? "true" : "false");
    if (!fresh) {
        std::lock_guard hold(g_cache_lock);
        auto it = cache().find(key);
        if (it != cache().end() && clock() - it->second.stored < kCacheAge) return it->second.count;
    }

    const std::optional<SysTime> cutoff =
        scope.since ? parse_rfc3339(*scope.since) : std::optional<SysTime>();
    const std::filesystem::path db_path = state.db_path ? *state.db_path : std::filesystem::path();
    RemoteCount result;
    std::vector<std::future<Result<UnfetchedCount>>> answers;
    for (const MailAccount& account : accounts) {
        std::promise<Result<UnfetchedCount>> promise;
        auto future = promise.get_future();
        try {
            // Never joined: a slow server must not hold the request past its deadline, and the
            // thread's late answer is dropped by the promise whose future is gone.
            std::thread(count_unfetched_mail_thread, db_path, account, cutoff, want_earliest,
                        std::move(promise))
                .detach();
            answers.push_back(std::move(future));
        } catch (const std::exception& e) {
            ++result.unreachable;
            log_line(fmt::format("[TIDY] 查邮箱里还有多少封没收取失败：{} 没能开始：{}", account.email,
                                 e.what()));
        }
    }
    const auto deadline = clock() + kRemoteDeadline;
    for (auto& answer : answers) {
        const auto left = deadline - clock();
        if (left <= std::chrono::steady_clock::duration::zero() ||
            answer.wait_for(left) != std::future_status::ready) {
            ++result.timed_out;
            continue;
        }
        Result<UnfetchedCount> counted = [&]() -> Result<UnfetchedCount> {
            try {
                return answer.get();
            } catch (const std::exception& e) {
                return fail(e.what());
            }
        }();
        if (!counted) {
            ++result.unreachable;
            log_line("[TIDY] 查邮箱里还有多少封没收取失败：" + counted.error().full_text());
            continue;
        }
        result.missing += counted->count;
        if (counted->oldest && (!result.earliest || *counted->oldest < *result.earliest))
            result.earliest = counted->oldest;
    }
    result.unreachable += result.timed_out;
    if (result.timed_out == 0) {
        std::lock_guard hold(g_cache_lock);
        cache()[key] = CacheEntry{clock(), result};
    }
    return result;
}

void forget_team_remote_counts(const AppState& state, std::optional<std::string_view> team_id) {
    const std::string prefix =
        team_id ? fmt::format("{}|{}|", database_key(state), *team_id) : database_key(state) + "|";
    std::lock_guard hold(g_cache_lock);
    for (auto it = cache().begin(); it != cache().end();)
        it = it->first.starts_with(prefix) ? cache().erase(it) : std::next(it);
}

ApiReply estimate_mail_tidy(const AppState& state, const ApiRequest& request) {
    auto context = require_tidy_admin(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    const nlohmann::json input = tidy_query_object(request.query);
    auto steps = parse_tidy_steps(input.contains("steps") ? input["steps"] : nlohmann::json());
    if (!steps) return ApiReply::error(std::move(steps.error()));
    auto scope = parse_tidy_scope(input, system_tidy_clock());
    if (!scope) return ApiReply::error(std::move(scope.error()));
    auto estimate = build_tidy_estimate(state, *context, *steps, *scope);
    if (!estimate) return ApiReply::error(std::move(estimate.error()));
    return ApiReply::json(*estimate);
}

ApiReply count_tidy_remote_mails(const AppState& state, const ApiRequest& request) {
    auto context = require_tidy_admin(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    nlohmann::json input = tidy_query_object(request.query);
    input.erase("untaggedOnly");
    input.erase("steps");
    auto scope = parse_tidy_scope(input, system_tidy_clock());
    if (!scope) return ApiReply::error(std::move(scope.error()));
    const RemoteCount count =
        count_remote_unfetched_mails(state, *context, *scope, !scope->since, false);
    return ApiReply::json(remote_count_to_json(count));
}

}  // namespace corvane

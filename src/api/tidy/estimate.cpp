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

// The maps below are never destroyed: a count still running on a worker when the program quits
// ends by reading them, after the program's static objects have gone.
std::mutex g_cache_lock;
std::map<std::string, CacheEntry, std::less<>>& cache() {
    static auto* entries = new std::map<std::string, CacheEntry, std::less<>>();
    return *entries;
}

// The counts under way, by cache key: the page asks again as the form changes and a second tab
// asks the same, and each count logs in to every selected mail server, so a request that finds
// its key being counted waits for that answer instead of logging in again. Dropping a team's
// counts drops its counts under way too: their answers may be older than what dropped them.
struct UnderWay {
    std::uint64_t token;
    std::shared_future<RemoteCount> answer;
};
std::uint64_t g_last_token = 0;  // guarded by g_cache_lock
std::map<std::string, UnderWay, std::less<>>& counting() {
    static auto* under_way = new std::map<std::string, UnderWay, std::less<>>();
    return *under_way;
}

// Frees the key of the count `token` led; true when it still held it (nothing dropped it since).
bool end_count(const std::string& key, std::uint64_t token) {
    auto running = counting().find(key);
    if (running == counting().end() || running->second.token != token) return false;
    counting().erase(running);
    return true;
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
    return tidy_estimate_object(TidyEstimateCounts{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]},
                                (*times)[0], (*times)[1]);
}

nlohmann::json tidy_estimate_object(const TidyEstimateCounts& c, nlohmann::json earliest,
                                    nlohmann::json latest) {
    const std::uint64_t total = c.relabel + c.analyze + c.group;
    return nlohmann::json{
        {"scope", c.scope},
        {"relabel", c.relabel},
        {"analyze", c.analyze},
        {"group", c.group},
        {"manual", c.manual},
        {"waiting", c.waiting},
        {"unavailable", minus(c.group_candidates, c.group)},
        {"total", total},
        {"emails", minus(minus(total, c.relabel_group), c.analysis_group)},
        {"aiEmails", c.analyze},
        {"long", std::max({c.relabel, c.analyze, c.group}) > kLongCount},
        {"estimateSeconds", (3 * c.analyze + 2 * c.relabel + c.group / 4) / 4},
        {"earliest", std::move(earliest)},
        {"latest", std::move(latest)}};
}

TidyMonotonicClock steady_tidy_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

namespace {

// One count of every selected mailbox.
RemoteCount count_mailboxes(const std::vector<MailAccount>& accounts, const AppState& state,
                            const TidyScope& scope, bool want_earliest,
                            const TidyMonotonicClock& clock) {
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
        // The answers are waited for in turn, so once a late mailbox has used up the time the
        // ones after it are only looked at: those already in still count.
        const auto left = std::max(deadline - clock(), std::chrono::steady_clock::duration::zero());
        if (answer.wait_for(left) != std::future_status::ready) {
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
    return result;
}

// A result with a late mailbox is never kept: that mailbox may hold mail.
void store_count(const std::string& key, const RemoteCount& result,
                 const TidyMonotonicClock& clock) {
    if (result.timed_out == 0) cache()[key] = CacheEntry{clock(), result};
}

}  // namespace

RemoteCount count_remote_unfetched_mails(const AppState& state, const RequestContext& context,
                                         const TidyScope& scope, bool want_earliest, bool fresh,
                                         const TidyMonotonicClock& clock) {
    const std::vector<MailAccount> accounts = select_tidy_mail_accounts(state, scope);
    std::string ids;
    for (const MailAccount& account : accounts) ids += (ids.empty() ? "" : ",") + account.id;
    const std::string key = fmt::format("{}|{}|{}|{}|{}", database_key(state), context.team_id,
                                        scope.since ? scope.since->substr(0, 10) : std::string(),
                                        ids, want_earliest ? "true" : "false");
    if (fresh) {
        RemoteCount result = count_mailboxes(accounts, state, scope, want_earliest, clock);
        std::lock_guard hold(g_cache_lock);
        store_count(key, result, clock);
        return result;
    }

    std::promise<RemoteCount> leading;
    std::shared_future<RemoteCount> under_way;
    std::uint64_t token = 0;
    {
        std::lock_guard hold(g_cache_lock);
        if (auto it = cache().find(key); it != cache().end() && clock() - it->second.stored < kCacheAge)
            return it->second.count;
        if (auto running = counting().find(key); running != counting().end()) {
            under_way = running->second.answer;
        } else {
            token = ++g_last_token;
            counting().emplace(key, UnderWay{token, leading.get_future().share()});
        }
    }
    if (under_way.valid()) return under_way.get();

    try {
        RemoteCount result = count_mailboxes(accounts, state, scope, want_earliest, clock);
        {
            // The key is freed with the store, so no request in between counts again.
            std::lock_guard hold(g_cache_lock);
            if (end_count(key, token)) store_count(key, result, clock);
        }
        leading.set_value(result);
        return result;
    } catch (...) {
        {
            std::lock_guard hold(g_cache_lock);
            end_count(key, token);
        }
        leading.set_exception(std::current_exception());
        throw;
    }
}

void forget_team_remote_counts(const AppState& state, std::optional<std::string_view> team_id) {
    const std::string prefix =
        team_id ? fmt::format("{}|{}|", database_key(state), *team_id) : database_key(state) + "|";
    std::lock_guard hold(g_cache_lock);
    for (auto it = cache().begin(); it != cache().end();)
        it = it->first.starts_with(prefix) ? cache().erase(it) : std::next(it);
    for (auto it = counting().begin(); it != counting().end();)
        it = it->first.starts_with(prefix) ? counting().erase(it) : std::next(it);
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

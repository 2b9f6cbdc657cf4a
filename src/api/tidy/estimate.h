// What a tidy job over a scope would mean before it starts: the estimate (how many mails each
// step touches, the time range, a rough duration) from the gateway's mail rows, and the count of
// older INBOX mail still only on the mail servers, asked of every selected mailbox at once with
// one 8-second deadline and kept in a process-wide cache for 300 seconds.
//
// Blocking (gateway requests, IMAP on short-lived threads of their own); any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/tidy/scope.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The count of mails still on the servers of the selected mailboxes.
struct RemoteCount {
    std::uint64_t missing = 0;
    std::uint64_t unreachable = 0;  // errors and timeouts
    std::uint64_t timed_out = 0;
    std::optional<SysTime> earliest;
};

// {"earliest", "missing", "timedOut", "unreachable"}.
nlohmann::json remote_count_to_json(const RemoteCount& count);

// The nine counts of an estimate, in the order they are asked.
struct TidyEstimateCounts {
    std::uint64_t scope = 0;
    std::uint64_t relabel = 0;
    std::uint64_t analyze = 0;
    std::uint64_t group_candidates = 0;  // open group mails, whatever their mailbox
    std::uint64_t manual = 0;
    std::uint64_t group = 0;  // of those, in a mailbox this computer reaches
    std::uint64_t relabel_group = 0;
    std::uint64_t analysis_group = 0;
    std::uint64_t waiting = 0;
};

// The estimate object from its counts and the scope's edge times (text or null): the totals, the
// overlap-free mail count and the rough duration, never below 0.
nlohmann::json tidy_estimate_object(const TidyEstimateCounts& counts, nlohmann::json earliest,
                                    nlohmann::json latest);

// The estimate object of the steps over the scope: nine counts at once, then the two edge reads;
// the first failure in that order is the answer.
ApiResult<nlohmann::json> build_tidy_estimate(const AppState& state, const RequestContext& context,
                                              std::span<const std::string> steps,
                                              const TidyScope& scope);

// A monotonic clock the cache's age and the deadline read; tests move it on by hand.
using TidyMonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
TidyMonotonicClock steady_tidy_clock();

// Counts the selected mailboxes' unfetched INBOX mail of the scope, one thread each, waiting at
// most 8 seconds; a complete result is cached under the database, team, range and mailboxes for
// 300 seconds (`fresh` skips the lookup, not the store). Never fails: a mailbox that errs or is
// late is counted as unreachable.
RemoteCount count_remote_unfetched_mails(const AppState& state, const RequestContext& context,
                                         const TidyScope& scope, bool want_earliest, bool fresh,
                                         const TidyMonotonicClock& clock = steady_tidy_clock());

// Drops the cached counts of one team of this database, or, without a team, of every team.
void forget_team_remote_counts(const AppState& state, std::optional<std::string_view> team_id);

// GET mail-tidy/estimate and GET mail-tidy/remote-count.
ApiReply estimate_mail_tidy(const AppState& state, const ApiRequest& request);
ApiReply count_tidy_remote_mails(const AppState& state, const ApiRequest& request);

}  // namespace corvane

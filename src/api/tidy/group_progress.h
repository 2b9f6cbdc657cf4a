// Following the mails a tidy job handed to the gateway's worker queue: the local group items are
// brought in step with the queue (one batch of at most 100 per call, least recently checked
// first), summarised for the page, and checked before a new job or a retry may start. Also the
// retry of a job's failed mails as a new job.
//
// Blocking (local database, gateway reads); any thread. Two refreshes of the same job may run at
// once: an item leaves "pending" only once, the first final state written wins.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/routes.h"
#include "api/tidy/job_store.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "base/error.h"
#include "gateway/request_context.h"

namespace corvane {

// 500 "读本机库失败：{}" with the error's text.
ApiError local_database_error(const Error& error);

// The counter's value when it is a non-negative JSON integer, else 0.
std::int64_t tidy_counter_value(const nlohmann::json& counters, std::string_view key);

// Reads the queue rows of up to 100 of the job's pending items (by their dedupe keys) and settles
// the items the queue has finished, failed, cancelled, lost or replaced; the rest stay pending
// with a new updated_at. Only a failed queue read is an error (no item changes then).
ApiResult<> refresh_tidy_group_batch(const AppState& state, const RequestContext& context,
                                     std::string_view job_id, const TidyClock& now = system_tidy_clock());

// The team's newest job with a pending group item, whatever its state; none also on any failure.
std::optional<std::string> find_tidy_job_with_pending_group(const AppState& state,
                                                            std::string_view team_id);

// Refreshes the pending job once; still pending afterwards: 409 "上一次整理排给后台的“归到一起”
// 还没处理完，请等它完成后再开始".
ApiResult<> ensure_tidy_group_settled(const AppState& state, const RequestContext& context);

// Whether this computer runs the worker jobs that group mail: the settings' own switch when set,
// else the server's; false without settings.
bool tidy_background_enabled(const AppState& state);

// `tidy_job_json` with the job's group progress after one refresh batch ("refreshed" says whether
// the queue was reached), or null when the job has no readable group item. Never fails.
nlohmann::json tidy_job_view_with_progress(const AppState& state, const RequestContext& context,
                                           const TidyJob& job);

// The processing round's step: one refresh batch of the current team's job with pending
// grouping; failures are logged.
void refresh_tidy_group_progress(const AppState& state);

// POST mail-tidy/retry-failed: a new job, phase "retry", over the last job's failed mails and
// failed group items; {"job": the current job's view}.
ApiReply retry_failed_tidy_items(const AppState& state);

}  // namespace corvane

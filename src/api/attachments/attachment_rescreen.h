// Whether a screened mail must be screened once more because attachment text was completed after
// its judgement, and the claim of that rescreen on the gateway: a compare-and-set on the mail's
// rescreen counter, so of several callers deciding at once only one hands the mail back, and a
// mail is rescreened at most three times for its attachments. Only the mail's gateway state is
// consulted. Blocking (gateway calls); any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// The rows the verdict rests on; `mail` and `job` are JSON objects (`job` null without a job).
struct LoadedRescreenRows {
    nlohmann::json mail;
    nlohmann::json job;
    std::optional<SysTime> attachments_ready_at;
    bool has_alert = false;
};

struct RescreenState {
    std::optional<std::string> handling_state;
    std::optional<std::string> state_actor_type;
    std::optional<std::string> processing_status;
    std::optional<std::string> job_status;
    std::int64_t rescreens = 0;
    std::optional<SysTime> ai_processed_at;
    std::optional<SysTime> reference_started_at;
    std::optional<SysTime> attachments_ready_at;
    bool has_alert = false;
};

// Four single-row reads: the mail, its job, an alert of the caller's organization, the latest
// completed attachment row. None when the mail does not exist; a failure is the reply of
// `map_gateway_error`.
ApiResult<std::optional<LoadedRescreenRows>> load_rescreen_state(const RequestContext& context,
                                                                 std::string_view mail_id);

// Never fails: texts that are no strings, unreadable times and counters that are no signed
// 64-bit integers read as absent (the counter as 0).
RescreenState build_rescreen_state(const LoadedRescreenRows& rows);

// The counter as the claim reads it: a signed 64-bit integer, else 0.
std::int64_t rescreen_count(const nlohmann::json& mail_row);

// One of "ok", "limit", "already_seen", "not_screened", "screening_pending", "screening_running",
// "has_alert", "not_ai_decided", "not_triaging"; only "ok" asks for a rescreen.
std::string_view attachment_rescreen_verdict(const RescreenState& state);

// One PATCH: the counter from `seen` to `seen` + 1 while the mail is triaging. True when this
// call changed the row. A counter that was read as null or missing (`seen_null`) is claimed with
// an is-null filter, since a null never equals 0 on the gateway.
ApiResult<bool> claim_attachment_rescreen(const RequestContext& context, std::string_view mail_id,
                                          std::int64_t seen, bool seen_null = false);

// After a screening that began at `run_start` (RFC 3339): whether attachment text completed
// since, and this call won the claim of the rescreen. The mail's own queue state is ignored (the
// screening that asks is that state).
ApiResult<bool> should_rescreen_after_attachments(const RequestContext& context,
                                                  std::string_view mail_id,
                                                  std::string_view run_start);

// Whether the mail row's counter is null or missing (then the claim filters on null).
bool rescreen_count_unset(const nlohmann::json& mail_row);

}  // namespace corvane

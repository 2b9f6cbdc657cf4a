// Screening one mail without writing anything: the works kit's preview of what the screening
// would decide under a guidance handed in, and the guidance trial that screens one mail under the
// team's current guidance and under a draft side by side. The AI is asked in "preview" mode; no
// platform-notice shortcut, sibling reuse or label step runs, and nothing reaches the gateway's
// tables. Blocking (gateway, mailbox and AI calls).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/api_result.h"
#include "api/guidance/guidance.h"
#include "api/screening/context.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// The outcome of one trial screening.
struct TrialRun {
    std::vector<std::string> labels;
    std::string summary;
    std::string importance;
    std::optional<std::string> action_type;
    std::string state;        // decided handling state
    std::string state_label;  // its Chinese label (`trial_state_label`)
};

// "待办", "已完成", "延后", "无需处理" for "open", "done", "snoozed", "no_action"; "待判定" for
// anything else.
std::string trial_state_label(std::string_view state);

// What one mail's trial needs, loaded once and shared read-only by both runs. `context` points
// at the state's gateway client and the caller's request context, which must outlive it.
struct TrialInput {
    const AppState* state = nullptr;
    ScreeningContext context;
    ScreeningInput input;
};

// The mail's row in the context's space, its source, the team's screening context. Errors: the
// AI_SERVICE_UNAVAILABLE reply without a gateway; 404 "未找到该邮件"; the steps' own errors.
ApiResult<TrialInput> load_trial_input(const AppState& state, const RequestContext& request,
                                       const std::string& mail_id);

// `analysis`, `decision` and `outcome` of the mail screened under `guidance`.
ApiResult<nlohmann::json> preview_screening(const AppState& state, const RequestContext& request,
                                            const std::string& mail_id,
                                            const std::optional<GuidanceContent>& guidance);

// One trial screening under `guidance` (absent: an empty guidance document).
ApiResult<TrialRun> screen_for_trial(const TrialInput& trial,
                                     const std::optional<GuidanceContent>& guidance);

using TrialPair = std::pair<ApiResult<TrialRun>, ApiResult<TrialRun>>;

// "before" (current guidance) on a thread of its own, "after" (draft) on the calling thread, at
// the same time; an exception in "before" becomes its 500 "试一试中途出错了". Returns once both ended.
TrialPair run_trial_screenings(const TrialInput& trial,
                               const std::optional<GuidanceContent>& current,
                               const GuidanceContent& draft);

// The trial of one mail: (before, after), or the load's error.
ApiResult<TrialPair> load_trial_email(const AppState& state, const RequestContext& request,
                                      const std::string& mail_id,
                                      const std::optional<GuidanceContent>& current,
                                      const GuidanceContent& draft);

}  // namespace corvane

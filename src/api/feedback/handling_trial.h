// Trying a handling plan before it is confirmed: the disputed mail and up to four similar mails
// of the last 30 days are judged by the AI twice, under the user's current guidance and under the
// guidance with the plan's rule, two mails at a time; the answer is the samples, a one-line
// conclusion and how many similar mails a confirmation would have judged again. Writes nothing.
//
// Blocking: gateway reads, local reads and AI calls on short-lived threads that end before it
// returns. Call from the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "api/feedback/records.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// {"conclusion","issue":"handling","samples","sameKind"}; 400 for a plan that gives no rule, 410
// `mailbox_gone` when no mail could be tried, the first judgement's error when every mail failed.
ApiResult<nlohmann::json> run_handling_rule_trial(const AppState& state, const RequestContext& context,
                                                  const FeedbackContext& mail, const HandlingPlan& plan,
                                                  const std::function<SysTime()>& now);

}  // namespace corvane

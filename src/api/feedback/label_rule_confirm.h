// Confirming a label plan of the personal feedback chat: the rewritten label descriptions become
// the user's own rule through the gateway's procedure (which also re-sorts the user's similar
// mails of the last 30 days in the background from the seed sent with it), the disputed mail's
// labels are corrected, every updated label is audited, and the answer carries the notices the
// chat shows. Also the procedure call the feedback confirmations share.
//
// Blocking: gateway calls one after another. Call from the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/records.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// Posts `parameters` to the stored procedure `function`. A 404 (the gateway lacks it) is logged
// "[FEEDBACK] {function} 不可用：…" and answered 503 `schema_missing`; any other failure as
// `map_gateway_error` answers. The answer is unwrapped by `take_json_field` under the name.
ApiResult<nlohmann::json> call_feedback_rpc(const RequestContext& context, std::string_view function,
                                            const nlohmann::json& parameters,
                                            std::string_view language);

// Publishes the plan's rewrites as the user's rule ("apply_personal_label_rule"), then corrects
// the mail's labels to the plan's when they differ as a set or in number. A refusal writes
// nothing: 409 `rules_changed`, else 502. A failed correction still answers the rule's success,
// with the mail's outcome "failed". `now` dates the seed's 30-day window.
// {"labels","runId","email":{"outcome","labels"},"notices"}.
ApiResult<nlohmann::json> confirm_label_rule(const AppState& state, const RequestContext& context,
                                             const FeedbackContext& mail, const LabelPlan& plan,
                                             SysTime now = std::chrono::system_clock::now());

// "这一封没改：{reason}", in English "This email wasn't changed: {reason}".
std::string format_email_unchanged_notice(std::string_view language, std::string_view reason);

// One "updated the rule" notice per label row the procedure gave back, in order.
std::vector<std::string> label_rule_notices(const nlohmann::json& labels, std::string_view language);

}  // namespace corvane

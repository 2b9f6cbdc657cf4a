// Confirming the plan of a personal feedback chat (POST works/feedback-chat/confirm): the plan
// is read again from the request against the mail's current context, refused when it is
// incomplete, no longer fits the rules the user saw, or would let fewer mails become works
// without the user's second confirmation, and then applied: a handling plan as a personal
// guidance rule, a label plan as the user's label rule. Nothing is written before the apply.
//
// Blocking (gateway reads and writes): runs on the blocking pool.
#pragma once

#include <functional>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

ApiReply handle_feedback_confirm(const AppState& state, const ApiRequest& request,
                                 const std::function<SysTime()>& now);

}  // namespace corvane

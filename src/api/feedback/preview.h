// Trying the plan of a personal feedback chat (POST works/feedback-chat/preview): the plan is
// read again against the mail's current context, refused when it is incomplete or no longer fits
// the rules the user saw, and tried: a handling plan by judging mails under the new rule, a label
// plan by classifying them under the new descriptions. Writes nothing.
//
// Blocking (gateway reads and AI calls): runs on the blocking pool.
#pragma once

#include <functional>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

ApiReply handle_feedback_preview(const AppState& state, const ApiRequest& request,
                                 const std::function<SysTime()>& now);

}  // namespace corvane

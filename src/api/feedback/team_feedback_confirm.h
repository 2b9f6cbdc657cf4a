// The confirm of a team feedback fix (POST ai-guidance/feedback-chat/confirm): the page sends the
// proposed fix back, possibly edited; the body is checked into a `TeamFeedbackPlan` before
// anything is written and handed to the applier, whose server-side failures become one retry
// text. Blocking (gateway calls): the router runs it on the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "api/feedback/team_feedback_apply.h"
#include "api/http.h"
#include "base/time_text.h"

namespace corvane {

struct AppState;

ApiReply handle_team_feedback_confirm(const AppState& state, const ApiRequest& request,
                                      const std::function<SysTime()>& now);

}  // namespace corvane

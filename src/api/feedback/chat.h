// One turn of the personal feedback chat (POST works/feedback-chat): the page sends the whole
// conversation about one disputed mail every time; the first turn asks a question made from the
// mail's state without the AI, every later turn asks the AI workflow for the next message, quick
// replies and, once it has understood the fix, a proposal. The turn writes nothing.
//
// Blocking (gateway reads, at most one AI call): runs on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>

#include "api/feedback/records.h"
#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

ApiReply handle_feedback_chat(const AppState& state, const ApiRequest& request);

// The turn's {"proposal","replies","reply"} from the workflow's data: a usable reply (trimmed, at
// most 400 characters) or the fallback question; with a usable plan the plan and no quick
// replies, else the AI's quick replies (at most 4 of 16 characters) and no plan.
nlohmann::json read_feedback_ai_reply(const nlohmann::json& data, const FeedbackContext& context);

}  // namespace corvane

// POST mail-workflows/suggest: a team administrator's short chat with the AI about one routing
// rule for one label. The route answers at once when an enabled rule already covers the label,
// serves an unchanged first ask from the suggestion cache, and otherwise asks the AI; whatever
// the AI proposes is checked against the team's real labels, active members and their channels
// before the page sees it. It writes an audit entry and the cache row for each accepted proposal
// and creates no rule. Blocking: the handler runs on the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "api/feedback/texts.h"
#include "api/http.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

struct AppState;

// {"error": the pair's half for the language} with the status, as a JSON reply (not an error).
ApiReply json_error_reply(std::string_view ui_language, int status, const LocalizedText& message);

// The suggestion after the request checks: `messages` are the checked {"role","content"} turns.
// Failures come back as the `ApiError` form of the reply; the 404 and 409 refusals are JSON replies.
ApiReply suggest_mail_workflow(const AppState& state, const RequestContext& context, std::string_view ui_language,
                               const nlohmann::json& body, std::string_view label_key, const nlohmann::json& messages,
                               const std::function<SysTime()>& now);

// A failure of the suggestion as the page gets it: an AI error code keeps its status and code with
// the code's page text; anything else is logged and answers 502 with its own message when that
// has 1 to 200 UTF-16 units, else the fallback text.
ApiError workflow_suggest_error(std::string_view ui_language, ApiError failure);

ApiReply handle_workflow_suggest(const AppState& state, const ApiRequest& request, const std::function<SysTime()>& now);

}  // namespace corvane

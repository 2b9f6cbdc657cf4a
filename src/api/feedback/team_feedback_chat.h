// One turn of the team feedback chat (POST ai-guidance/feedback-chat): the page sends the whole
// conversation about one team mail; the turn checks it, loads the mail as the caller may see it,
// asks the AI for the next message and a proposed fix, and answers with what the caller may
// change. Nothing is stored. Also the error translation the chat and its confirm share. The route
// blocks (gateway and AI calls): the router runs it on the blocking pool; the rest is pure.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/feedback/texts.h"
#include "api/http.h"
#include "base/api_error.h"

namespace corvane {

struct AppState;

// True for exactly "owner" or "admin".
bool parse_tenant_admin_role(std::string_view tenant_role);

// An error with an AI code gets that code's text in the page language; one below 500 without a
// code passes; anything else is logged "[AI-GUIDANCE] 判错对话：…" and answers 502 with the fallback.
ApiError team_feedback_error_reply(ApiError error, std::string_view language, const LocalizedText& fallback);

ApiReply handle_team_feedback_chat(const AppState& state, const ApiRequest& request);

}  // namespace corvane

// The assistant's side of one team feedback chat turn, read from the AI's answer whatever its
// shape: the reply text, the quick replies and the proposed fix; and the guess of what the member
// says is wrong. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/feedback/team_feedback_context.h"

namespace corvane {

// "mixed" when two or three of the label, importance and rule words stand in the user messages
// (joined by line feeds), or a word of several things does; else "importance_action",
// "workflow" or "classification" by the one that stands (also "classification" for none).
std::string guess_feedback_issue_type(const nlohmann::json& messages);

// {"reply","replies","proposal"}: the AI's reply (trimmed, 400 UTF-16 units), its quick replies
// unless there is a proposal, the proposal or null; the fallback reply with its three quick
// replies when the data is no object or has no reply text.
nlohmann::json build_team_feedback_reply(const nlohmann::json& data, const TeamFeedbackMailContext& context,
                                         std::string_view guessed_issue_type);

// The string elements of an array, trimmed, empty ones left out, each cut to 16 UTF-16 units, at
// most 4; [] for anything else.
nlohmann::json quick_replies_from_ai(const nlohmann::json& replies);

}  // namespace corvane

// A team feedback fix as the confirm checked it, before anything is written: the mail, the issue
// type, one instruction per strand, the new label, the rule change and which strands are wanted.
// The reader of the confirm's body and the "{max}" texts it shares with the applier. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/feedback/team_feedback_proposal.h"
#include "api/feedback/texts.h"
#include "base/api_result.h"

namespace corvane {

struct TeamFeedbackPlan {
    std::string email_id;
    std::string issue_type;
    std::string classification_instruction;
    std::string importance_action_instruction;
    std::string workflow_instruction;
    std::optional<FeedbackNewLabel> new_label;
    FeedbackRuleChange rule_change;
    bool wants_classification = false;
    bool wants_importance_action = false;
    bool wants_workflow = false;
};

// The plan of a confirm body for a caller of `role` ("team_admin" or "member"); a body that breaks
// a rule is the 400 of the first broken rule, in the page language. Only a team admin's wanted
// workflow strand reads "workflow".
ApiResult<TeamFeedbackPlan> read_team_feedback_plan(const nlohmann::json& body, std::string_view role,
                                                    std::string_view language);

// The half of the pair for the page language with every "{max}" replaced by the number.
std::string format_max_message(const LocalizedText& text, std::int64_t max, std::string_view language);

}  // namespace corvane

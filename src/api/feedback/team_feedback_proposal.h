// The fix the team feedback chat proposes, read from whatever the AI sent: labels resolved against
// the catalogue the caller sees, a new label, one auto-assign rule change, and one instruction per
// strand (classification, importance/action, workflow). What does not fit is dropped or cut; a
// fix that would say nothing usable is none. The page gets it as "proposal", may edit it and
// sends it back to the confirm, which checks it again. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/team_feedback_context.h"

namespace corvane {

// A change of the team's auto-assign rules: none, widen the rule `rule_id`, or a new rule `name`
// for the member `assignee_profile_id`.
struct FeedbackRuleChange {
    enum class Mode { keep, add, create };
    Mode mode = Mode::keep;
    std::string rule_id;
    std::string name;
    std::string assignee_profile_id;
};

struct FeedbackNewLabel {
    std::string name;
    std::string description;
};

struct TeamFeedbackProposal {
    std::string issue_type;           // "classification", "importance_action", "workflow", "mixed"
    std::vector<std::string> labels;  // at most 5 distinct keys
    std::optional<FeedbackNewLabel> new_label;
    FeedbackRuleChange workflow;
    std::string classification_instruction;
    std::string importance_action_instruction;
    std::string workflow_instruction;
    std::string subject_hint;
};

// A JSON text trimmed of Unicode white space and U+FEFF; "" for any other value.
std::string trimmed_json_text(const nlohmann::json& value);

// True for one of the four issue type words.
bool is_feedback_issue_type(std::string_view text);

// The proposal of the AI's raw "proposal" value, read against the mail's context, with the issue
// type guessed from the user's words as the default; none when it is not an object or breaks a
// rule of the fix (an instruction without its labels, a mixed fix of fewer than two different
// instructions, a strand without its instruction).
std::optional<TeamFeedbackProposal> build_team_feedback_proposal(const nlohmann::json& raw,
                                                                 const TeamFeedbackMailContext& context,
                                                                 std::string_view guessed_issue_type);

// The three instructions a mixed rule text splits into: each sentence that names exactly one kind
// of fix goes to that kind, the sentences of a kind joined by "；".
struct SplitInstructions {
    std::string classification;
    std::string importance_action;
    std::string workflow;
};
SplitInstructions split_mixed_rule_text(std::string_view rule_text);

// {"mode":"keep"}, {"mode":"add","ruleId"} or {"mode":"create","name","assigneeProfileId"}.
nlohmann::json feedback_rule_change_json(const FeedbackRuleChange& change);

// The eight keys: "issueType","labels","newLabel" (object or null),"workflow",
// "classificationInstruction","importanceActionInstruction","workflowInstruction","subjectHint".
nlohmann::json team_feedback_proposal_json(const TeamFeedbackProposal& proposal);

}  // namespace corvane

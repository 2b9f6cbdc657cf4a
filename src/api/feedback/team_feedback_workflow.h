// The workflow strand of a confirmed team feedback fix: a team admin's auto-assign rule is widened
// with the fix's labels ("add") or a new rule for the chosen member is put ahead of all others
// ("create"), each with an audit row. A repeat is recognised from the rules themselves. Anything
// the member can mend by editing the fix ends as a message and the outcome "failed"; only gateway
// failures (and a new rule without an id) are errors. Blocking (gateway calls): the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/team_feedback_proposal.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

struct FeedbackWorkflowChange {
    bool caller_is_team_admin = false;
    bool wants_workflow = false;
    FeedbackRuleChange change;
    std::string workflow_instruction;
    std::string issue_type;
    std::vector<std::string> label_keys;
    std::string mail_id;
};

// Appends its messages and sets `outcome` ("applied", "applied_with_warning", "unchanged",
// "failed", "not_allowed"; left alone for keep or no labels) and `rule_created` (true for an
// inserted rule, false for a reused one). `now` stamps a new or widened rule.
ApiResult<> apply_feedback_workflow_change(const RequestContext& context, const FeedbackWorkflowChange& fix,
                                           std::vector<std::string>& messages, std::string& outcome,
                                           bool& rule_created, const std::function<SysTime()>& now);

// Posts the "team_assign_rule" audit row with `changes` = {"team_id"} and the metadata's keys;
// false (logged "[AI_FEEDBACK_CONFIRM] 工作流已处理，但审计日志写入失败：…") when it was not written.
bool write_feedback_workflow_audit(const RequestContext& context, std::string_view action, std::string_view rule_id,
                                   const nlohmann::json& metadata);

// The lowest priority that is a whole number (an integer, or a float without a fraction, within
// the signed 64-bit range); none without one.
std::optional<std::int64_t> lowest_rule_priority(const std::vector<AssignRuleSummary>& rules);

// The rule when its assignee is the text `assignee` and its label keys are the same set as `keys`.
const AssignRuleSummary* rule_has_same_conditions(const AssignRuleSummary* rule, std::string_view assignee,
                                                  const std::vector<std::string>& keys);

std::vector<std::string> sorted_text_copy(std::vector<std::string> texts);

// The row's "id" when it is a text, else "".
std::string first_row_id(const nlohmann::json& row);

}  // namespace corvane

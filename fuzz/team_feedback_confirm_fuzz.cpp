// A team feedback confirm's body is outside input. Any JSON read into a plan, for a member and for
// a team admin, never crashes, and every plan accepted keeps the fix's limits: a hyphenated mail
// id, a new label of 1 to 20 characters without commas and a description of 1 to 500, a rule
// name of 1 to 40 UTF-16 units with an assignee, instructions of at most 300 characters, at least
// one wanted strand (two for "mixed") each with its instruction, and a member's rule kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/feedback/team_feedback_plan.h"
#include "base/json_record.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace {

using namespace corvane;

void check(const TeamFeedbackPlan& plan, bool admin) {
    if (plan.email_id.size() != 36 || !is_uuid(plan.email_id)) std::abort();
    if (!is_feedback_issue_type(plan.issue_type)) std::abort();
    if (plan.new_label) {
        const std::string& name = plan.new_label->name;
        const std::size_t chars = char_count(name);
        if (chars < 1 || chars > 20 || name.find(',') != std::string::npos || name.find("，") != std::string::npos)
            std::abort();
        const std::size_t description = char_count(plan.new_label->description);
        if (description < 1 || description > 500) std::abort();
    }
    for (const std::string* text :
         {&plan.classification_instruction, &plan.importance_action_instruction, &plan.workflow_instruction})
        if (char_count(*text) > 300) std::abort();
    if (plan.wants_classification && plan.classification_instruction.empty()) std::abort();
    if (plan.wants_importance_action && plan.importance_action_instruction.empty()) std::abort();
    if (plan.wants_workflow && plan.workflow_instruction.empty()) std::abort();
    const int strands = plan.wants_classification + plan.wants_importance_action + plan.wants_workflow;
    if (plan.issue_type == "mixed" ? strands < 2 : strands != 1) std::abort();
    const FeedbackRuleChange& change = plan.rule_change;
    if (!admin && change.mode != FeedbackRuleChange::Mode::keep) std::abort();
    if (change.mode == FeedbackRuleChange::Mode::add && !is_uuid(change.rule_id)) std::abort();
    if (change.mode == FeedbackRuleChange::Mode::create) {
        const std::size_t units = utf16_length(change.name);
        if (units < 1 || units > 40 || !is_uuid(change.assignee_profile_id)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    for (const char* role : {"member", "team_admin"}) {
        auto plan = read_team_feedback_plan(parsed->value, role, "zh");
        if (plan) check(*plan, role == std::string_view("team_admin"));
    }
    return 0;
}

/*
 * Turns the confirm's JSON body into a checked plan, or into the 400 of the first rule it breaks.
 * The order of the checks decides which message the member sees: mail id, new label, rule change,
 * number of wanted strands, then equal instructions. The helpers read one nested object each and
 * tell "not given" apart from "given but wrong". Instructions are read into the plan first and the
 * wants flags are derived from them, so the later checks and whoever applies the plan rest on
 * those flags.
 */
#include "api/feedback/team_feedback_plan.h"

#include "api/guidance/guidance.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// The two limits on the new label's texts refuse what is too long, while the rule name is cut to
// its limit without an error.
constexpr std::size_t kInstructionChars = 300;
constexpr std::size_t kLabelNameChars = 20;
constexpr std::size_t kTeamFeedbackPlanDescriptionChars = 500;
constexpr std::size_t kRuleNameUnits = 40;

const LocalizedText kTeamFeedbackPlanNoMail{"请选择要确认的邮件", "Select an email to confirm"};
const LocalizedText kBadNewLabel{"新分类的格式不对", "Invalid new-category data"};
const LocalizedText kNoLabelName{"请填写新分类的名称", "Enter a name for the new category"};
const LocalizedText kLongLabelName{"分类名称最多 {max} 个字", "The category name can contain at most {max} characters"};
const LocalizedText kComma{"分类名称里不能有逗号", "Category names cannot contain commas"};
const LocalizedText kNoDescription{"写一下什么样的邮件该打这个分类", "Describe which emails should receive this category"};
const LocalizedText kLongDescription{"给 AI 的说明最多 {max} 字", "The AI description can contain at most {max} characters"};
const LocalizedText kBadRuleChoice{"规则的选择不对", "Invalid rule selection"};
const LocalizedText kPickRule{"请选择要加上这些分类的规则", "Select a rule for these categories"};
const LocalizedText kNoRuleName{"请填写规则名称", "Enter a rule name"};
const LocalizedText kNoAssignee{"请选择负责人", "Select an assignee"};
const LocalizedText kNoInstruction{"请写一句给以后邮件用的规则", "Write a rule for similar emails in the future"};
const LocalizedText kSameInstructions{"这句规则没法写进草稿", "This rule cannot be added to the draft"};

ApiError bad(std::string_view language, const LocalizedText& text) {
    return api_error_with_status(400, pick_localized_text(language, text));
}

// 32 hex digits and 4 hyphens make 36 characters; the length test shuts out any other spelling.
bool is_hyphenated_uuid(const std::string& text) { return text.size() == 36 && is_uuid(text); }

// There are three outcomes: a checked label, an empty optional for no label, or a 400. Null and an
// array count as no label, but a string, number or boolean is a format error.
ApiResult<std::optional<FeedbackNewLabel>> read_new_label(const nlohmann::json& body, std::string_view language) {
    const nlohmann::json& given = json_member(body, "newLabel");
    if (given.is_null() || given.is_array()) return std::optional<FeedbackNewLabel>();
    if (!given.is_object()) return refuse(bad(language, kBadNewLabel));
    FeedbackNewLabel label{trimmed_json_text(json_member(given, "name")), trimmed_json_text(json_member(given, "description"))};
    // An object whose two texts are both blank is the same as no label. Once either is filled,
    // both are required.
    if (label.name.empty() && label.description.empty()) return std::optional<FeedbackNewLabel>();
    if (label.name.empty()) return refuse(bad(language, kNoLabelName));
    if (char_count(label.name) > kLabelNameChars)
        return refuse(api_error_with_status(400, format_max_message(kLongLabelName, kLabelNameChars, language)));
    // Both the ASCII and the full-width comma are refused.
    if (label.name.find(',') != std::string::npos || label.name.find("，") != std::string::npos)
        return refuse(bad(language, kComma));
    if (label.description.empty()) return refuse(bad(language, kNoDescription));
    if (char_count(label.description) > kTeamFeedbackPlanDescriptionChars)
        return refuse(api_error_with_status(
            400,
            format_max_message(kLongDescription, kTeamFeedbackPlanDescriptionChars, language)));
    return std::optional<FeedbackNewLabel>(std::move(label));
}

// Gives "keep" when "workflow" is not an object or has no "mode", but a 400 when the mode is there
// and unknown. An id is checked for its form only; whether the rule or the assignee exists is not
// looked up here.
ApiResult<FeedbackRuleChange> read_rule_change(const nlohmann::json& body, std::string_view language) {
    const nlohmann::json& workflow = json_member(body, "workflow");
    FeedbackRuleChange change;
    // The `contains` test also guards the next line: indexing a const object with a missing key is
    // undefined behaviour in the JSON library.
    if (!workflow.is_object() || !workflow.contains("mode")) return change;
    const nlohmann::json& mode = workflow["mode"];
    if (mode == "keep") return change;
    if (mode == "add") {
        const nlohmann::json& rule_id = json_member(workflow, "ruleId");
        if (!rule_id.is_string() || !is_hyphenated_uuid(rule_id.get<std::string>())) return refuse(bad(language, kPickRule));
        change.mode = FeedbackRuleChange::Mode::add;
        change.rule_id = rule_id.get<std::string>();
        return change;
    }
    if (mode == "create") {
        const std::string name = trimmed_json_text(json_member(workflow, "name"));
        if (name.empty()) return refuse(bad(language, kNoRuleName));
        const nlohmann::json& assignee = json_member(workflow, "assigneeProfileId");
        if (!assignee.is_string() || !is_hyphenated_uuid(assignee.get<std::string>()))
            return refuse(bad(language, kNoAssignee));
        change.mode = FeedbackRuleChange::Mode::create;
        // The emptiness test ran on the whole trimmed name, and the cut comes after it.
        change.name = first_utf16_units(name, kRuleNameUnits);
        change.assignee_profile_id = assignee.get<std::string>();
        return change;
    }
    return refuse(bad(language, kBadRuleChoice));
}

}  // namespace

std::string format_max_message(const LocalizedText& text, std::int64_t max, std::string_view language) {
    std::string out = pick_localized_text(language, text);
    const std::string number = std::to_string(max);
    // The search goes on behind the inserted number, so replaced text is not scanned again. The 5
    // is the length of "{max}".
    for (std::size_t at = out.find("{max}"); at != std::string::npos; at = out.find("{max}", at + number.size()))
        out.replace(at, 5, number);
    return out;
}

ApiResult<TeamFeedbackPlan> read_team_feedback_plan(const nlohmann::json& body, std::string_view role,
                                                    std::string_view language) {
    TeamFeedbackPlan plan;
    plan.email_id = trimmed_json_text(json_member(body, "emailId"));
    if (!is_hyphenated_uuid(plan.email_id)) return refuse(bad(language, kTeamFeedbackPlanNoMail));
    // The new label is checked whatever the issue type is, so a broken one is refused even when no
    // classification strand is wanted.
    auto new_label = read_new_label(body, language);
    if (!new_label) return refuse(std::move(new_label.error()));
    plan.new_label = std::move(*new_label);

    const nlohmann::json& type = json_member(body, "issueType");
    // A missing or unknown type becomes "mixed", which then asks for at least two strands.
    // `is_string` has to come first, since `get_ref` throws on another type.
    plan.issue_type = type.is_string() && is_feedback_issue_type(type.get_ref<const std::string&>()) ? type.get<std::string>()
                                                                                                    : "mixed";
    const bool mixed = plan.issue_type == "mixed";
    const std::string rule_text = clean_guidance_text(json_member(body, "rule"), kInstructionChars);
    // The general "rule" text stands in only for the strand named by the issue type. No strand is
    // called "mixed", so a mixed body must fill its own instruction fields.
    const auto instruction = [&](const char* key, std::string_view strand) {
        std::string text = clean_guidance_text(json_member(body, key), kInstructionChars);
        if (text.empty() && plan.issue_type == strand) text = rule_text;
        return text;
    };
    plan.classification_instruction = instruction("classificationInstruction", "classification");
    plan.importance_action_instruction = instruction("importanceActionInstruction", "importance_action");
    plan.workflow_instruction = instruction("workflowInstruction", "workflow");
    // With a single issue type the other strands may still hold text, but their flags stay false.
    // For type "workflow" with a classification instruction as well, only `wants_workflow` is
    // true. Read the flags, not the texts, to see what is to be done.
    const auto wanted = [&](std::string_view strand, const std::string& text) {
        return !text.empty() && (mixed || plan.issue_type == strand);
    };
    plan.wants_classification = wanted("classification", plan.classification_instruction);
    plan.wants_importance_action = wanted("importance_action", plan.importance_action_instruction);
    plan.wants_workflow = wanted("workflow", plan.workflow_instruction);

    // For any other role the rule change stays at its default and a malformed "workflow" goes
    // unnoticed.
    const bool admin = role == "team_admin";
    if (admin && plan.wants_workflow) {
        auto change = read_rule_change(body, language);
        if (!change) return refuse(std::move(change.error()));
        plan.rule_change = std::move(*change);
    }

    const int strands = plan.wants_classification + plan.wants_importance_action + plan.wants_workflow;
    // With a single type at most one flag can be set, so this asks for exactly that one; mixed
    // needs two or three.
    if (mixed ? strands < 2 : strands != 1) return refuse(bad(language, kNoInstruction));
    // An admin's pure workflow fix has to name a rule change. In a mixed fix "keep" is let
    // through, and so is a member's workflow fix.
    if (plan.issue_type == "workflow" && admin && plan.rule_change.mode == FeedbackRuleChange::Mode::keep)
        return refuse(bad(language, kPickRule));
    if (mixed) {
        std::vector<const std::string*> given;
        for (const std::string* text : {&plan.classification_instruction, &plan.importance_action_instruction})
            if (!text->empty()) given.push_back(text);
        if (plan.wants_workflow) given.push_back(&plan.workflow_instruction);
        // Each pair is compared once, on the cleaned texts, so instructions that differ only
        // before cleaning count as equal.
        for (std::size_t i = 0; i < given.size(); ++i)
            for (std::size_t j = i + 1; j < given.size(); ++j)
                if (*given[i] == *given[j]) return refuse(bad(language, kSameInstructions));
    }
    return plan;
}

}  // namespace corvane

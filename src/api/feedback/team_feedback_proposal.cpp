/*
 * Turns the AI's raw JSON answer into a proposal that can be shown, or into nothing when no
 * consistent fix is left. Single fields are handled leniently: unknown labels, unusable rules and
 * incomplete new labels are dropped and long texts are cut. Strictness comes at the end, once the
 * gaps are filled from the general rule text and the mail's own labels. The order matters, because
 * the workflow instruction depends on the surviving rule change, the label fallback on that
 * instruction, and the final checks on all of them. The JSON writers then give the result the
 * field names that the plan reader takes back.
 */
#include "api/feedback/team_feedback_proposal.h"

#include <algorithm>

#include "api/feedback/plan.h"
#include "api/feedback/team_feedback_patterns.h"
#include "api/guidance/guidance.h"
#include "api/label_ai/orl.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr std::size_t kTeamFeedbackProposalMostLabels = 5;
constexpr std::size_t kTeamFeedbackProposalInstructionChars = 300;
constexpr std::size_t kTeamFeedbackProposalSubjectHintChars = 200;
constexpr std::size_t kLabelNameUnits = 20;
constexpr std::size_t kDescriptionUnits = 500;
constexpr std::size_t kTeamFeedbackProposalRuleNameUnits = 40;

// Entries that are not text or match no catalogue label are skipped. Two entries that resolve to
// the same key count once, so repeats do not use up the five places.
std::vector<std::string> resolved_labels(const nlohmann::json& raw, const std::vector<EmailLabel>& catalogue) {
    std::vector<std::string> keys;
    const nlohmann::json& labels = json_member(raw, "labels");
    if (!labels.is_array()) return keys;
    // Later entries cannot change the first five keys, so the search ends there.
    for (const nlohmann::json& entry : labels) {
        if (keys.size() == kTeamFeedbackProposalMostLabels) break;
        if (!entry.is_string()) continue;
        auto key = resolve_label_key(catalogue, entry.get_ref<const std::string&>());
        if (key && std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(std::move(*key));
    }
    return keys;
}

// Anything incomplete yields no label instead of an error. Names over 20 units are shortened here,
// whereas `read_team_feedback_plan` refuses a name that is too long.
std::optional<FeedbackNewLabel> new_label_of(const nlohmann::json& raw) {
    const nlohmann::json& given = json_member(raw, "newLabel");
    if (!given.is_object()) return std::nullopt;
    FeedbackNewLabel label{first_utf16_units(trimmed_json_text(json_member(given, "name")), kLabelNameUnits),
                           first_utf16_units(trimmed_json_text(json_member(given, "description")), kDescriptionUnits)};
    if (label.name.empty() || label.description.empty()) return std::nullopt;
    // Tested after the cut, so a comma beyond the first 20 units does no harm.
    if (label.name.find(',') != std::string::npos || label.name.find("，") != std::string::npos) return std::nullopt;
    return label;
}

// Falls back to "keep" whenever the choice cannot be used. A "create" choice gets a name but no
// assignee, which has to be filled in before the plan reader accepts it from an admin.
FeedbackRuleChange rule_change_of(const nlohmann::json& raw, const std::vector<AssignRuleSummary>& rules) {
    const nlohmann::json& workflow = json_member(raw, "workflow");
    const nlohmann::json& mode = json_member(workflow, "mode");
    FeedbackRuleChange change;
    if (mode == "add") {
        const nlohmann::json& rule_id = json_member(workflow, "ruleId");
        if (!rule_id.is_string()) return change;
        const auto rule = std::find_if(rules.begin(), rules.end(), [&](const AssignRuleSummary& r) { return r.id == rule_id; });
        // The id must belong to a rule of this team that is enabled and already has label keys; an
        // id made up by the AI fails the search.
        if (rule != rules.end() && rule->enabled && !rule->label_keys.empty()) {
            change.mode = FeedbackRuleChange::Mode::add;
            change.rule_id = rule->id;
        }
    } else if (mode == "create") {
        const std::string name = trimmed_json_text(json_member(workflow, "name"));
        if (!name.empty()) {
            change.mode = FeedbackRuleChange::Mode::create;
            change.name = first_utf16_units(name, kTeamFeedbackProposalRuleNameUnits);
        }
    }
    return change;
}

std::string instruction(const nlohmann::json& raw, const char* key) {
    return clean_guidance_text(json_member(raw, key), kTeamFeedbackProposalInstructionChars);
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces) {
        // The separator is itself a sentence mark, so splitting the joined text again gives the
        // same pieces.
        if (!out.empty()) out += "；";
        out += piece;
    }
    return out;
}

}  // namespace

// Anything but a string reads as empty, so callers test for emptiness alone and need no type
// check.
std::string trimmed_json_text(const nlohmann::json& value) {
    return value.is_string() ? std::string(trim_space_and_bom(value.get_ref<const std::string&>())) : std::string();
}

bool is_feedback_issue_type(std::string_view text) {
    return text == "classification" || text == "importance_action" || text == "workflow" || text == "mixed";
}

// A piece is kept only when exactly one kind claims it. In "标签要改，这类邮件很紧急，谢谢" the first piece goes
// to classification, the second to importance, and the third matches nothing and is dropped.
// "标签规则要改" has a label word and a rule word, so it is dropped as well.
SplitInstructions split_mixed_rule_text(std::string_view rule_text) {
    std::vector<std::string> category, importance, routing;
    for (std::string& piece : split_feedback_sentences(rule_text)) {
        const bool a = issue_pattern_matches(classification_sentence_pattern, piece);
        const bool b = issue_pattern_matches(importance_issue_pattern, piece);
        const bool c = issue_pattern_matches(workflow_sentence_pattern, piece);
        if (a + b + c != 1) continue;
        (a ? category : b ? importance : routing).push_back(std::move(piece));
    }
    return {joined(category), joined(importance), joined(routing)};
}

// An empty result means the answer cannot be offered as a fix; there is no error text to go with
// it.
std::optional<TeamFeedbackProposal> build_team_feedback_proposal(const nlohmann::json& raw,
                                                                 const TeamFeedbackMailContext& context,
                                                                 std::string_view guessed_issue_type) {
    if (!raw.is_object()) return std::nullopt;
    const std::string rule_text =
        clean_guidance_text(json_member(raw, "rule"), kTeamFeedbackProposalInstructionChars);

    TeamFeedbackProposal proposal;
    proposal.labels = resolved_labels(raw, context.labels);
    proposal.new_label = new_label_of(raw);
    proposal.workflow = rule_change_of(raw, context.rules);
    proposal.subject_hint = mask_digit_runs(clean_guidance_text(
        json_member(raw, "subjectHint"), kTeamFeedbackProposalSubjectHintChars));

    // The guess from the member's own words is used only when the AI names no known type.
    const nlohmann::json& given_type = json_member(raw, "issueType");
    proposal.issue_type = given_type.is_string() && is_feedback_issue_type(given_type.get_ref<const std::string&>())
                              ? given_type.get<std::string>()
                              : std::string(guessed_issue_type);
    const bool mixed = proposal.issue_type == "mixed";
    const SplitInstructions split = mixed ? split_mixed_rule_text(rule_text) : SplitInstructions{};
    // A single type hands the whole rule text to its own strand and nothing to the others; a mixed
    // type hands each strand its share of the split. Either is used only where the AI left that
    // strand's instruction empty.
    const auto fallback = [&](std::string_view strand, const std::string& split_text) {
        if (proposal.issue_type == strand) return rule_text;
        return mixed ? split_text : std::string();
    };

    proposal.classification_instruction = instruction(raw, "classificationInstruction");
    if (proposal.classification_instruction.empty())
        proposal.classification_instruction = fallback("classification", split.classification);
    proposal.importance_action_instruction = instruction(raw, "importanceActionInstruction");
    if (proposal.importance_action_instruction.empty())
        proposal.importance_action_instruction = fallback("importance_action", split.importance_action);
    // When the rule change was dropped to "keep", the AI's workflow instruction is ignored too, so
    // no text promises a routing change that will not happen.
    if (proposal.workflow.mode != FeedbackRuleChange::Mode::keep) {
        proposal.workflow_instruction = instruction(raw, "workflowInstruction");
        if (proposal.workflow_instruction.empty()) proposal.workflow_instruction = fallback("workflow", split.workflow);
    }

    // A rule needs labels to route by, so the mail's own first five stand in. This has to run
    // before the checks below, which refuse a proposal without labels.
    if (!proposal.workflow_instruction.empty() && proposal.labels.empty()) {
        proposal.labels.assign(
            context.label_keys.begin(),
            context.label_keys.begin() +
                std::min(context.label_keys.size(), kTeamFeedbackProposalMostLabels));
    }

    // Pointers to the final texts, in the same order as `strands`; the index links the two arrays.
    const std::string* instructions[] = {&proposal.classification_instruction,
                                         &proposal.importance_action_instruction, &proposal.workflow_instruction};
    const char* strands[] = {"classification", "importance_action", "workflow"};
    const auto filled = std::count_if(std::begin(instructions), std::end(instructions),
                                      [](const std::string* text) { return !text->empty(); });
    // A mixed type with one instruction left takes that strand's name. For example, when only the
    // importance text is filled, the type becomes "importance_action" and the test for two strands
    // no longer applies.
    if (mixed && filled == 1) {
        for (std::size_t i = 0; i < 3; ++i)
            if (!instructions[i]->empty()) proposal.issue_type = strands[i];
    }

    // A classification instruction needs a target, either a known label or a new one. This holds
    // for every issue type.
    if (!proposal.classification_instruction.empty() && proposal.labels.empty() && !proposal.new_label)
        return std::nullopt;
    // A reference taken after the possible change of type above, so the checks below judge the
    // final one.
    const std::string& type = proposal.issue_type;
    if (type == "mixed") {
        if (filled < 2) return std::nullopt;
        // Two strands with the same text are refused, as the plan reader also does for a mixed
        // body. Empty texts are passed over, since two unused strands would otherwise count as
        // equal.
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = i + 1; j < 3; ++j)
                if (!instructions[i]->empty() && *instructions[i] == *instructions[j]) return std::nullopt;
    }
    if (type == "workflow" && (proposal.workflow.mode == FeedbackRuleChange::Mode::keep ||
                               proposal.workflow_instruction.empty() || proposal.labels.empty()))
        return std::nullopt;
    // A single type requires only its own instruction; texts the AI gave for other strands remain
    // in the proposal.
    if (type == "classification" && proposal.classification_instruction.empty()) return std::nullopt;
    if (type == "importance_action" && proposal.importance_action_instruction.empty()) return std::nullopt;
    return proposal;
}

// Writes only the fields that belong to the mode, so "keep" carries no id or name.
nlohmann::json feedback_rule_change_json(const FeedbackRuleChange& change) {
    switch (change.mode) {
        case FeedbackRuleChange::Mode::add:
            return {{"mode", "add"}, {"ruleId", change.rule_id}};
        case FeedbackRuleChange::Mode::create:
            return {{"mode", "create"}, {"name", change.name}, {"assigneeProfileId", change.assignee_profile_id}};
        case FeedbackRuleChange::Mode::keep:
            break;
    }
    return {{"mode", "keep"}};
}

nlohmann::json team_feedback_proposal_json(const TeamFeedbackProposal& proposal) {
    // Stays JSON null without a new label, which `read_team_feedback_plan` takes as none given.
    nlohmann::json new_label;
    if (proposal.new_label)
        new_label = {{"name", proposal.new_label->name}, {"description", proposal.new_label->description}};
    return {{"issueType", proposal.issue_type},
            {"labels", proposal.labels},
            {"newLabel", std::move(new_label)},
            {"workflow", feedback_rule_change_json(proposal.workflow)},
            {"classificationInstruction", proposal.classification_instruction},
            {"importanceActionInstruction", proposal.importance_action_instruction},
            {"workflowInstruction", proposal.workflow_instruction},
            {"subjectHint", proposal.subject_hint}};
}

}  // namespace corvane

/*
 * Turns a confirmed fix into at most one rule write followed by one audit row.
 * apply_feedback_workflow_change ends early for callers who are not team admins and for fixes with
 * nothing to do, then loads the team's rules once and hands that list to widen_rule or
 * create_rule. Both judge from the list whether the request is a repeat or cannot be carried out.
 * The audit comes after the rule write, so its failure only turns the outcome into
 * "applied_with_warning". A returned error leaves messages, outcome and rule_created as the caller
 * passed them.
 */
#include "api/feedback/team_feedback_workflow.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/emails/event_writers.h"
#include "api/feedback/team_feedback_context.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::size_t kMostRuleKeys = 50;
constexpr std::int64_t kPriorityStep = 10;
constexpr const char* kRules = "team_work_assign_rules";

// Names are compared without outer white space and letter case, so " VIP " and "vip" count as the
// same rule name.
std::string name_key(std::string_view name) { return unicode_lower(trim_unicode_space(name)); }

nlohmann::json base_metadata(const FeedbackWorkflowChange& fix, std::string_view rule_name) {
    return {{"source", "feedback_chat"},
            {"email_message_id", fix.mail_id},
            {"issue_type", fix.issue_type},
            {"workflow_name", rule_name},
            {"workflowInstruction", fix.workflow_instruction}};
}

// Adds the fix's labels to an existing rule. The stored keys come first in their old order and new
// ones are appended, so nothing the rule already accepts is lost.
ApiResult<> widen_rule(const RequestContext& context, const FeedbackWorkflowChange& fix,
                       const std::vector<AssignRuleSummary>& rules, std::vector<std::string>& messages,
                       std::string& outcome, const std::function<SysTime()>& now) {
    const auto rule = std::find_if(rules.begin(), rules.end(),
                                   [&](const AssignRuleSummary& r) { return r.id == fix.change.rule_id; });
    if (rule == rules.end()) {
        messages.push_back("没找到要改的规则，条件没动");
        outcome = "failed";
        return {};
    }
    std::vector<std::string> merged = rule->label_keys;
    for (const std::string& key : fix.label_keys)
        if (std::find(merged.begin(), merged.end(), key) == merged.end()) merged.push_back(key);
    // Checked before anything is written, and on the merged list: 48 stored keys plus 2 new ones
    // pass with 50, while 49 plus 2 are turned away whole rather than cut.
    if (merged.size() > kMostRuleKeys) {
        messages.push_back(fmt::format("「{}」最多认 {} 个分类，条件没动", rule->name, kMostRuleKeys));
        outcome = "failed";
        return {};
    }
    nlohmann::json metadata = base_metadata(fix, rule->name);
    metadata["before_labels"] = rule->label_keys;
    metadata["after_labels"] = merged;
    metadata["assignee_profile_id"] = rule->assignee_profile_id;
    // The merged list starts as a copy and only grows, so an equal size means every label was
    // already there. The rule is then not written again, but the repeat still gets its own audit
    // row, marked as a retry.
    if (merged.size() == rule->label_keys.size()) {
        metadata["idempotent_retry"] = true;
        if (write_feedback_workflow_audit(context, "ai_feedback.workflow_update", rule->id, metadata)) {
            outcome = "unchanged";
        } else {
            messages.push_back("规则条件无需重复修改，但审计日志暂未写入");
            outcome = "applied_with_warning";
        }
        return {};
    }
    GatewayQuery query;
    // The team filter stands beside the id so that the update can only touch a rule of the
    // caller's team.
    query.query_filter("id", "eq", rule->id).query_filter("team_id", "eq", context.team_id);
    auto patched = update_or_reply(context, kRules, query,
                                   {{"label_keys", merged},
                                    {"updated_at", format_rfc3339_millis(now())},
                                    {"updated_by", context.profile_id}});
    // Leaves before the audit and the success message, so neither reports a change that the
    // gateway refused.
    if (!patched) return refuse(std::move(patched.error()));
    const bool audited = write_feedback_workflow_audit(context, "ai_feedback.workflow_update", rule->id, metadata);
    messages.push_back(fmt::format("「{}」以后也认这些分类", rule->name));
    if (audited) {
        outcome = "applied";
    } else {
        messages.push_back("规则已修改，但审计日志暂未写入；请勿重复提交整个方案");
        outcome = "applied_with_warning";
    }
    return {};
}

// A new rule tying with the lowest one (both 0) sorts after the older rules, so "first" is only
// said when it stands below every numeric priority of the team.
std::string new_rule_message(const std::vector<AssignRuleSummary>& rules, const std::string& name,
                             std::int64_t priority) {
    // The list was loaded before the insert, so the new rule is not compared with itself. With no
    // rules at all the test holds and the rule is called first. Priorities that are not numbers
    // are ignored, but fractions count: beside a lone 5.5 the new rule keeps 10 and is not called
    // first.
    const bool first = std::all_of(rules.begin(), rules.end(), [&](const AssignRuleSummary& r) {
        return !r.priority.is_number() || static_cast<double>(priority) < r.priority.get<double>();
    });
    if (first) return fmt::format("已新建规则「{}」，排在最前面", name);
    return fmt::format("已新建规则「{}」，但还有规则排在它前面，请到「自动指派」调整顺序", name);
}

// Inserts a rule, or reuses the one of that name when it already has the same assignee and labels,
// which makes sending the same fix twice harmless. A rule of that name with other conditions is
// left alone and the member is asked for another name.
ApiResult<> create_rule(const RequestContext& context, const FeedbackWorkflowChange& fix,
                        const std::vector<AssignRuleSummary>& rules, std::vector<std::string>& messages,
                        std::string& outcome, bool& rule_created, const std::function<SysTime()>& now) {
    const std::string& name = fix.change.name;
    const std::string wanted = name_key(name);
    const auto same_name = std::find_if(rules.begin(), rules.end(),
                                        [&](const AssignRuleSummary& r) { return name_key(r.name) == wanted; });
    const std::string taken = fmt::format("已经有叫「{}」的规则了，没有新建；换个名字再试", name);
    std::string rule_id;
    bool reused = false;
    std::int64_t priority = kPriorityStep;
    if (same_name != rules.end()) {
        const AssignRuleSummary* same =
            rule_has_same_conditions(&*same_name, fix.change.assignee_profile_id, fix.label_keys);
        if (same == nullptr) {
            messages.push_back(taken);
            outcome = "failed";
            return {};
        }
        rule_id = same->id;
        reused = true;
    } else {
        const auto lowest = lowest_rule_priority(rules);
        // A step below the lowest priority, but never under 0: a lowest of 30 gives 20, 15 gives
        // 5, and 10 or less gives 0. Subtracting only above 10 also rules out overflow. Without a
        // whole-number priority the starting value of 10 stays.
        if (lowest) priority = *lowest <= kPriorityStep ? 0 : *lowest - kPriorityStep;
        const std::string stamp = format_rfc3339_millis(now());
        auto inserted = insert_returning(context, kRules,
                                         {{"organization_id", context.organization_id},
                                          {"team_id", context.team_id},
                                          {"name", name},
                                          {"enabled", true},
                                          {"priority", priority},
                                          {"label_keys", fix.label_keys},
                                          {"app_ids", nlohmann::json::array()},
                                          {"assignee_profile_id", fix.change.assignee_profile_id},
                                          {"created_at", stamp},
                                          {"created_by", context.profile_id},
                                          {"updated_at", stamp},
                                          {"updated_by", context.profile_id}});
        if (!inserted) {
            // A name can be taken after the rules were loaded, so a duplicate key refused by the
            // insert gets the same answer as a name found in the list.
            if (is_duplicate_key_error(inserted.error())) {
                messages.push_back(taken);
                outcome = "failed";
                return {};
            }
            return refuse(map_gateway_error(std::move(inserted.error())));
        }
        rule_id = inserted->empty() ? std::string() : first_row_id(inserted->front());
        // The audit row needs the id of the rule, so a row without a text id ends here as an
        // error, although the insert itself went through.
        if (rule_id.empty()) return refuse(api_error_with_status(500, "规则已写入但没有返回编号"));
    }
    nlohmann::json metadata = base_metadata(fix, name);
    metadata["labels"] = fix.label_keys;
    metadata["assignee_profile_id"] = fix.change.assignee_profile_id;
    metadata["reused_existing"] = reused;
    const bool audited = write_feedback_workflow_audit(context, "ai_feedback.workflow_create", rule_id, metadata);
    messages.push_back(reused ? fmt::format("规则「{}」已存在，本次没有重复创建", name) : new_rule_message(rules, name, priority));
    // Reuse also ends as "applied", so this flag is what tells the caller whether a row was really
    // inserted.
    rule_created = !reused;
    if (audited) {
        outcome = "applied";
    } else {
        messages.push_back("规则已处理，但审计日志暂未写入；请勿重复提交整个方案");
        outcome = "applied_with_warning";
    }
    return {};
}

}  // namespace

std::optional<std::int64_t> lowest_rule_priority(const std::vector<AssignRuleSummary>& rules) {
    std::optional<std::int64_t> lowest;
    for (const AssignRuleSummary& rule : rules) {
        const nlohmann::json& priority = rule.priority;
        std::optional<std::int64_t> value;
        // The unsigned test must come first, because is_number_integer is also true for unsigned
        // values. Those above the signed maximum are skipped instead of wrapping to a negative
        // priority.
        if (priority.is_number_unsigned()) {
            if (priority.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                value = static_cast<std::int64_t>(priority.get<std::uint64_t>());
        } else if (priority.is_number_integer()) {
            value = priority.get<std::int64_t>();
        } else if (priority.is_number_float()) {
            const double number = priority.get<double>();
            // 2^63 itself is out of range; every double below it converts exactly.
            if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
                number < 9223372036854775808.0)
                value = static_cast<std::int64_t>(number);
        }
        if (value && (!lowest || *value < *lowest)) lowest = value;
    }
    return lowest;
}

const AssignRuleSummary* rule_has_same_conditions(const AssignRuleSummary* rule, std::string_view assignee,
                                                  const std::vector<std::string>& keys) {
    // The assignee is a JSON value that may hold something other than text, and get_ref throws on
    // another type, so the type is tested first.
    if (rule == nullptr || !rule->assignee_profile_id.is_string() ||
        rule->assignee_profile_id.get_ref<const std::string&>() != assignee)
        return nullptr;
    // Sorting both sides makes the order of the labels irrelevant: {b, a} matches {a, b}.
    return sorted_text_copy(rule->label_keys) == sorted_text_copy(keys) ? rule : nullptr;
}

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> sorted_text_copy(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::string first_row_id(const nlohmann::json& row) { return json_text(json_member(row, "id")).value_or(""); }

// Reports failure as false instead of an error, because by then the rule is already settled and
// the callers only add a warning.
bool write_feedback_workflow_audit(const RequestContext& context, std::string_view action, std::string_view rule_id,
                                   const nlohmann::json& metadata) {
    nlohmann::json changes = {{"team_id", context.team_id}};
    if (metadata.is_object())
        for (const auto& [key, value] : metadata.items()) changes[key] = value;
    auto written = insert_returning(context, "audit_logs", audit_log_row(context, action, "team_assign_rule", rule_id, changes));
    if (written) return true;
    log_line(fmt::format("[AI_FEEDBACK_CONFIRM] 工作流已处理，但审计日志写入失败：{}", format_table_api_error(written.error())));
    return false;
}

ApiResult<> apply_feedback_workflow_change(const RequestContext& context, const FeedbackWorkflowChange& fix,
                                           std::vector<std::string>& messages, std::string& outcome,
                                           bool& rule_created, const std::function<SysTime()>& now) {
    // Someone who is not an admin hears about it only if the fix wanted a rule change; otherwise
    // messages and outcome stay untouched.
    if (!fix.caller_is_team_admin) {
        if (fix.wants_workflow) {
            messages.push_back("规则要团队管理者改，这次没改");
            outcome = "not_allowed";
        }
        return {};
    }
    // Returns before the rules are loaded, so a fix without a rule change or labels costs no
    // gateway call.
    if (fix.change.mode == FeedbackRuleChange::Mode::keep || fix.label_keys.empty()) return {};
    auto rules = load_feedback_assign_rules(context);
    if (!rules) return refuse(std::move(rules.error()));
    if (fix.change.mode == FeedbackRuleChange::Mode::add) return widen_rule(context, fix, *rules, messages, outcome, now);
    return create_rule(context, fix, *rules, messages, outcome, rule_created, now);
}

}  // namespace corvane

// The team mail a member disputes in the team feedback chat, as the chat and its confirm both see
// it: the mail row, its labels and their names, the catalogue as far as the caller may see it and
// the team's auto-assign rules with the one that routes the mail; and the JSON forms the AI gets
// of it. The loaders block (gateway reads): call them from the blocking pool. The JSON forms and
// the list helpers are pure.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/labels/catalogue.h"
#include "api/team_assign/rules.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

struct TeamFeedbackMailContext {
    std::string id;
    std::string subject;
    std::string sender_address;
    std::string sender_domain;  // after the last "@", trimmed, lower case
    std::string summary;
    std::string reason;
    std::string preview;                   // at most 500 UTF-16 units
    std::vector<std::string> label_keys;   // distinct trimmed keys of "ai_labels"
    std::vector<std::string> label_names;  // one per key: the visible label's name, else the key
    std::vector<EmailLabel> labels;        // the catalogue entries the caller may see
    std::vector<AssignRuleSummary> rules;  // all of the team's rules, disabled ones too
    std::optional<std::string> flow_name;  // the first enabled rule sharing a label key
    bool has_workflow = false;
};

// The mail of the context's organization and team with this id (compared as text), not deleted,
// and not carrying a label the caller may not see; none when there is no such mail. The
// catalogue's and the rules' errors come back unchanged, the mail read's as `map_gateway_error`
// answers it.
ApiResult<std::optional<TeamFeedbackMailContext>> load_team_feedback_context(const RequestContext& context,
                                                                             std::string_view mail_id);

// The team's rules by priority then creation time, at most 200, disabled ones included.
ApiResult<std::vector<AssignRuleSummary>> load_feedback_assign_rules(const RequestContext& context);

// {"emailId","subject","senderAddress","senderDomain","summary","reason","preview","labelKeys",
// "labelNames","flowName","hasWorkflow","labels","flows"}: labels in the editor form, every rule.
nlohmann::json team_feedback_material_json(const TeamFeedbackMailContext& context);

// {"id","name","enabled","priority","labelKeys"}, the priority as stored.
nlohmann::json assign_rule_json(const AssignRuleSummary& rule);
nlohmann::json assign_rules_json(const std::vector<AssignRuleSummary>& rules);
nlohmann::json labels_detail_json(const std::vector<EmailLabel>& labels);

// The labels the profile may see (`label_visible_to`), in order.
std::vector<EmailLabel> retain_visible_labels(const std::vector<EmailLabel>& labels,
                                              std::string_view profile_id);

// Per key the name of the first label with exactly that key, else the key itself.
std::vector<std::string> label_names_for_keys(const std::vector<std::string>& keys,
                                              const std::vector<EmailLabel>& labels);

// The text after the last "@" (all of it without one), trimmed, in full Unicode lower case.
std::string feedback_sender_domain(std::string_view sender_address);

}  // namespace corvane

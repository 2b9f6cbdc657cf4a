// A team's auto-assign rules as the gateway table "team_work_assign_rules" holds them: each takes
// the mail of some label keys and/or scene apps and routes it to one member, in priority order.
// The page, workflow and feedback forms of a rule, the loaders other areas call, and the list the
// auto-assign page reads (GET team-assign-rules). Loaders block: call them from the blocking pool.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/http.h"
#include "api/labels/catalogue.h"
#include "api/team_assign/webhook_targets.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

struct AppState;

// The columns every rule read selects.
inline constexpr std::string_view kAssignRuleColumns =
    "id,name,enabled,priority,app_ids,label_keys,assignee_profile_id,created_at,updated_at";

// A rule as the team feedback code reads it.
struct AssignRuleSummary {
    std::string id;    // "" unless a text
    std::string name;  // "" unless a text
    bool enabled = true;  // false only for exactly JSON false
    nlohmann::json priority;
    std::vector<std::string> label_keys;  // distinct non-empty trimmed texts
    nlohmann::json assignee_profile_id;
};

// The page form: {"id","name","enabled","priority","appIds","labelKeys","assigneeProfileId",
// "webhookChannelIds","createdAt","updatedAt"}, values copied (null when missing), the channel ids
// the map holds for the row's id (a non-text id is looked up as "") or [].
nlohmann::json team_assign_rule_json(const nlohmann::json& row, const RuleTargets& targets);

// The workflow form: {"id","name","enabled","priority","labelKeys","assigneeProfileId"} copied,
// "notifyVia" "auto".
nlohmann::json assign_rule_workflow_json(const nlohmann::json& row);

AssignRuleSummary assign_rule_from_row(const nlohmann::json& row);

// The largest "priority" that is a whole JSON number within the signed 64-bit range; none
// without one.
std::optional<std::int64_t> highest_assign_rule_priority(const std::vector<nlohmann::json>& rows);

// The team's rules in workflow form, by priority then creation time (at most 200); a gateway
// failure is the reply of `map_gateway_error`.
ApiResult<std::vector<nlohmann::json>> load_team_assign_rules(const RequestContext& context);

// The team's people work can be handed to: {"id","name","email","role"} of each person of the
// members loader who has an active row in the team, in the loader's order (the rule editor's
// members, and the inbox's).
ApiResult<std::vector<nlohmann::json>> active_team_member_options(const RequestContext& context);

// The id and label_keys of the team's enabled rules (at most 200), keeping only the rows whose
// label_keys is a non-empty array; a gateway failure is the reply of `map_gateway_error`.
ApiResult<std::vector<nlohmann::json>> load_assign_rule_label_keys(const RequestContext& context);

// The rules in brief form ({"enabled","id","labelKeys","name"}, label keys distinct and trimmed);
// none in a personal space or when the read fails.
std::vector<nlohmann::json> team_assign_rules_or_empty(const RequestContext& context);

// The reply of GET team-assign-rules from its reads: `channels` already narrowed to the generic
// unowned ones, disabled labels left out.
nlohmann::json team_assign_rule_list_json(const std::vector<nlohmann::json>& rows, const RuleTargets& targets,
                                          const std::vector<nlohmann::json>& channels,
                                          const std::vector<nlohmann::json>& members,
                                          const std::vector<std::pair<std::string, std::string>>& scenes,
                                          const std::vector<EmailLabel>& labels, bool can_manage);

// GET team-assign-rules: {"rules","apps","labels","webhookOptions","members","canManage"}; the
// fixed empty answer in the personal space, reading nothing. No role check: everyone of the team
// reads, "canManage" is true for a team admin only.
ApiReply list_team_assign_rules(const AppState& state);

}  // namespace corvane

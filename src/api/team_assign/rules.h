// A team's auto-assign rules as the gateway table "team_work_assign_rules" holds them. Only the
// least the inbox needs: the rule objects with their id, name, switch and label keys. Blocking.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The active team's rules by priority, then creation time (at most 200), each as
// {"appIds","assigneeProfileId","createdAt","enabled","id","labelKeys","name","priority","updatedAt"};
// a gateway failure is the reply of `map_gateway_error`.
ApiResult<std::vector<nlohmann::json>> load_team_assign_rules(const RequestContext& context);

// The id and label_keys of the team's enabled rules (at most 200), keeping only the rows whose
// label_keys is a non-empty array; a gateway failure is the reply of `map_gateway_error`.
ApiResult<std::vector<nlohmann::json>> load_assign_rule_label_keys(const RequestContext& context);

// The rules in brief form ({"enabled","id","labelKeys","name"}); none in a personal space or when
// the read fails.
std::vector<nlohmann::json> team_assign_rules_or_empty(const RequestContext& context);

}  // namespace corvane

// The webhook channels of a team's auto-assign rules: which of the team's alert channels a
// routing rule (an auto-assign rule or a mail workflow) may notify (webhooks to an outside system
// that no rule owns; pure), and the links of rules to channels in
// "team_work_rule_webhook_targets" (blocking: call from the blocking pool).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// Rule id to its channel ids in link order; a rule without links has no entry.
using RuleTargets = std::unordered_map<std::string, std::vector<std::string>>;

// The team's links, oldest first, at most 1000 rows; rows whose rule_id or channel_id is not text
// are skipped. A gateway failure is the reply of `map_gateway_error`.
ApiResult<RuleTargets> load_assign_rule_webhook_targets(const RequestContext& context);

// {"rule_id","channel_id","organization_id","team_id"} per channel id, in list order.
std::vector<nlohmann::json> assign_rule_webhook_target_rows(const RequestContext& context,
                                                            std::string_view rule_id,
                                                            const std::vector<std::string>& channel_ids);

// Makes `channel_ids` the rule's links: deletes the rule's links, then inserts the new ones. When
// the insert fails, `previous` (the links the rule had) is inserted again before the insert's
// error is answered, so a failed change does not leave the rule without its notifications.
ApiResult<> replace_assign_rule_webhook_targets(const RequestContext& context, std::string_view rule_id,
                                                const std::vector<std::string>& channel_ids,
                                                const std::vector<std::string>& previous);

// Drops, in place, every row whose "provider" is not exactly the text "generic" or whose
// "owner_rule_id" is present and not null (an empty text counts as an owner); the kept rows keep
// their order.
void keep_generic_unowned_channels(std::vector<nlohmann::json>& rows);

}  // namespace corvane

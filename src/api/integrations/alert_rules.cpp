#include "api/integrations/alert_rules.h"

#include <utility>

#include "api/integrations/gates.h"
#include "gateway/request_context.h"

namespace corvane {

namespace {

constexpr const char* kRuleColumns =
    "id,name,description,enabled,priority,conditions,assignee_profile_id,assign_mode,template_key,"
    "sla_hours,task_mode,task_goal_link_id,task_goal_name,group_channel_ids,notify_on_update,"
    "stages,force_workflow,created_at";
// The same without `assign_mode`, for gateways that predate the column.
constexpr const char* kRuleColumnsWithoutAssignMode =
    "id,name,description,enabled,priority,conditions,assignee_profile_id,template_key,sla_hours,"
    "task_mode,task_goal_link_id,task_goal_name,group_channel_ids,notify_on_update,stages,"
    "force_workflow,created_at";

GatewayQuery rules_query(const RequestContext& context, const char* columns) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", columns)
        .query_order("priority.asc,created_at.asc")
        .query_param_number("limit", 500);
    return query;
}

}  // namespace

ApiReply list_alert_rules(const AppState& state) {
    auto context = require_team_admin(state, kRulesRefusal);
    if (!context) return std::move(context.error());
    // A failed first read is logged where it is mapped and then dropped for the second.
    auto rows = select_or_reply(*context, "mail_alert_rules", rules_query(*context, kRuleColumns));
    if (!rows)
        rows = select_or_reply(*context, "mail_alert_rules",
                               rules_query(*context, kRuleColumnsWithoutAssignMode));
    if (!rows) return std::move(rows.error());
    nlohmann::json rules = nlohmann::json::array();
    for (auto& row : *rows) {
        if (row.is_object()) {
            row["webhookTargets"] = nlohmann::json::array();
            row["privateWebhooks"] = nlohmann::json::array();
        }
        rules.push_back(std::move(row));
    }
    return ApiReply::json({{"rules", std::move(rules)}, {"canManageTeam", true}});
}

}  // namespace corvane

#include "api/team_assign/rules.h"

#include "api/labels/catalogue.h"
#include "base/json_fields.h"

namespace corvane {

ApiResult<std::vector<nlohmann::json>> load_team_assign_rules(const RequestContext& context) {
    GatewayQuery query;
    query
        .query_param("select",
                     "id,name,enabled,priority,app_ids,label_keys,assignee_profile_id,created_at,"
                     "updated_at")
        .query_filter("team_id", "eq", context.team_id)
        .query_order("priority.asc,created_at.asc")
        .query_param_number("limit", 200);
    auto rows = select_or_reply(context, "team_work_assign_rules", query);
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<nlohmann::json> rules;
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        auto copy = [&](const char* column) { return row.value(column, nlohmann::json()); };
        rules.push_back({{"id", copy("id")},
                         {"name", copy("name")},
                         {"enabled", copy("enabled")},
                         {"priority", copy("priority")},
                         {"appIds", unique_trimmed_strings(copy("app_ids"))},
                         {"labelKeys", unique_trimmed_strings(copy("label_keys"))},
                         {"assigneeProfileId", copy("assignee_profile_id")},
                         {"createdAt", copy("created_at")},
                         {"updatedAt", copy("updated_at")}});
    }
    return rules;
}

ApiResult<std::vector<nlohmann::json>> load_assign_rule_label_keys(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", "id,label_keys")
        .query_filter("team_id", "eq", context.team_id)
        .query_filter_bool("enabled", "eq", true)
        .query_param_number("limit", 200);
    auto rows = select_or_reply(context, "team_work_assign_rules", query);
    if (!rows) return refuse(std::move(rows.error()));
    std::erase_if(*rows, [](const nlohmann::json& row) {
        const nlohmann::json& keys = json_member(row, "label_keys");
        return !keys.is_array() || keys.empty();
    });
    return std::move(*rows);
}

std::vector<nlohmann::json> team_assign_rules_or_empty(const RequestContext& context) {
    if (context.is_personal) return {};
    auto rules = load_team_assign_rules(context);
    if (!rules) return {};
    std::vector<nlohmann::json> brief;
    for (const auto& rule : *rules) {
        brief.push_back({{"id", rule["id"]},
                         {"name", rule["name"]},
                         {"enabled", rule["enabled"]},
                         {"labelKeys", rule["labelKeys"]}});
    }
    return brief;
}

}  // namespace corvane

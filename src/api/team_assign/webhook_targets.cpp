/*
 * Reads and replaces the links between assign rules and webhook channels, and filters channel rows
 * down to those a rule may notify. The map from load_assign_rule_webhook_targets serves both to
 * build replies and to learn a rule's old links, which replace_assign_rule_webhook_targets takes
 * as previous. The replacement is a delete followed by an insert in separate gateway calls, so the
 * old links must be read before it starts.
 */
#include "api/team_assign/webhook_targets.h"

#include <algorithm>

#include "base/json_fields.h"

namespace corvane {

namespace {

constexpr std::string_view kRuleTargets = "team_work_rule_webhook_targets";

}  // namespace

ApiResult<RuleTargets> load_assign_rule_webhook_targets(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", "rule_id,channel_id")
        .query_filter("team_id", "eq", context.team_id)
        .query_order("created_at.asc")
        .query_param_number("limit", 1000);
    auto rows = select_or_reply(context, kRuleTargets, query);
    if (!rows) return refuse(std::move(rows.error()));
    RuleTargets targets;
    for (const nlohmann::json& row : *rows) {
        const nlohmann::json& rule = json_member(row, "rule_id");
        const nlohmann::json& channel = json_member(row, "channel_id");
        // The query's oldest-first order carries over into each rule's list, since ids are
        // appended as the rows come.
        if (rule.is_string() && channel.is_string())
            targets[rule.get<std::string>()].push_back(channel.get<std::string>());
    }
    return targets;
}

std::vector<nlohmann::json> assign_rule_webhook_target_rows(const RequestContext& context,
                                                            std::string_view rule_id,
                                                            const std::vector<std::string>& channel_ids) {
    std::vector<nlohmann::json> rows;
    rows.reserve(channel_ids.size());
    for (const std::string& channel : channel_ids)
        rows.push_back({{"rule_id", rule_id},
                        {"channel_id", channel},
                        {"organization_id", context.organization_id},
                        {"team_id", context.team_id}});
    return rows;
}

ApiResult<> replace_assign_rule_webhook_targets(const RequestContext& context, std::string_view rule_id,
                                                const std::vector<std::string>& channel_ids,
                                                const std::vector<std::string>& previous) {
    GatewayQuery links;
    links.query_filter("rule_id", "eq", rule_id).query_filter("team_id", "eq", context.team_id);
    auto deleted = delete_or_reply(context, kRuleTargets, links);
    // delete_or_reply fails with a reply ready to return, unlike insert_returning, whose raw
    // gateway error goes through map_gateway_error below.
    if (!deleted) return refuse(std::move(deleted.error()));
    // With no new ids the delete was the whole change.
    if (channel_ids.empty()) return {};
    auto inserted = insert_returning(context, kRuleTargets,
                                     assign_rule_webhook_target_rows(context, rule_id, channel_ids));
    if (inserted) return {};
    if (!previous.empty()) {
        // Put the old links back; whether that works or not, the caller hears the first failure.
        (void)insert_returning(context, kRuleTargets, assign_rule_webhook_target_rows(context, rule_id, previous));
    }
    return refuse(map_gateway_error(std::move(inserted.error())));
}

void keep_generic_unowned_channels(std::vector<nlohmann::json>& rows) {
    // Comparing JSON values keeps a provider of another type, such as null or a number, from
    // throwing: it is merely unequal to the text and the row goes.
    std::erase_if(rows, [](const nlohmann::json& row) {
        if (!row.is_object()) return true;
        const auto provider = row.find("provider");
        if (provider == row.end() || *provider != "generic") return true;
        const auto owner = row.find("owner_rule_id");
        return owner != row.end() && !owner->is_null();
    });
}

}  // namespace corvane

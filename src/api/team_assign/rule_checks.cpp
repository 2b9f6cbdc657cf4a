// The rule checks that read the gateway, apart from the pure body reader so that the reader links
// (and is fuzzed) without the gateway client.
#include <algorithm>

#include "api/integrations/alert_channels.h"
#include "api/mail_workflows/validation.h"
#include "api/team_assign/validation.h"
#include "api/team_assign/webhook_targets.h"
#include "api/user_scenes/listing.h"
#include "base/json_fields.h"
#include "base/unicode.h"

namespace corvane {

namespace {

ApiError rule_checks_refused(std::string_view message) {
    return api_error_with_status(400, message);
}

// The form in which two names count as the same: " VIP " and "vip" both become "vip".
std::string comparable_name(std::string_view name) { return unicode_lower(trim_unicode_space(name)); }

}  // namespace

ApiResult<bool> assign_rule_name_taken(const RequestContext& context, std::string_view name,
                                       const std::optional<std::string>& ignore) {
    // The query narrows by team only; names are compared here, because trimming and lower-casing
    // must apply to both sides.
    GatewayQuery query;
    query.query_param("select", "id,name").query_filter("team_id", "eq", context.team_id).query_param_number("limit", 200);
    auto rows = select_or_reply(context, "team_work_assign_rules", query);
    if (!rows) return refuse(std::move(rows.error()));
    const std::string candidate = comparable_name(name);
    for (const nlohmann::json& row : *rows) {
        // Passes over the row with the id in `ignore`, so a rule can keep its own name without
        // clashing with itself.
        if (ignore && json_member(row, "id") == *ignore) continue;
        const auto other = json_text(json_member(row, "name"));
        if (other && comparable_name(*other) == candidate) return true;
    }
    return false;
}

ApiResult<> check_assign_rule_apps_and_labels(const RequestContext& context, const AssignRuleInput& input,
                                              const std::vector<std::string>& current_app_ids) {
    // An absent list skips the check and its gateway call.
    if (input.app_ids) {
        auto scenes = load_enabled_scenes(context);
        if (!scenes) return refuse(std::move(scenes.error()));
        for (const std::string& app : *input.app_ids) {
            // An app already on the rule may stay although it is no longer enabled; only added
            // ones must be. With "a" current and "b" enabled, {"a", "b"} passes and {"a", "c"} is
            // refused at "c".
            const bool kept = std::find(current_app_ids.begin(), current_app_ids.end(), app) != current_app_ids.end();
            const bool enabled = std::any_of(scenes->begin(), scenes->end(),
                                             [&](const auto& scene) { return scene.first == app; });
            if (!kept && !enabled)
                return refuse(rule_checks_refused("插件只能选团队自建、启用着的"));
        }
    }
    if (input.label_keys && !input.label_keys->empty()) {
        // The answer is one yes or no for the whole list, so a single unknown key refuses all of
        // them.
        auto exist = load_existing_label_keys(context, *input.label_keys);
        if (!exist) return refuse(std::move(exist.error()));
        if (!*exist) return refuse(rule_checks_refused("分类只能选本团队的"));
    }
    return {};
}

ApiResult<> check_assign_rule_webhook_channels(const RequestContext& context,
                                               const std::vector<std::string>& channel_ids,
                                               const std::vector<std::string>& linked) {
    auto channels = list_team_alert_channels(context);
    if (!channels) return refuse(std::move(channels.error()));
    // `list_team_assign_rules` puts the same filter before its "webhookOptions", so the check and
    // the offered choices agree. It comes before the id match: a channel dropped here is refused
    // even if it was linked.
    keep_generic_unowned_channels(*channels);
    for (const std::string& id : channel_ids) {
        const bool was_linked = std::find(linked.begin(), linked.end(), id) != linked.end();
        const bool usable = std::any_of(channels->begin(), channels->end(), [&](const nlohmann::json& row) {
            // A linked channel may stay while disabled but must still be in the list; a new one
            // needs "enabled" to be literally true. An empty `channel_ids` passes once the list
            // has loaded.
            return json_member(row, "id") == id && (was_linked || json_member(row, "enabled") == true);
        });
        if (!usable) return refuse(rule_checks_refused(kAssignRuleChannelsRefused));
    }
    return {};
}

}  // namespace corvane

/*
 * Reads a team's assignment rules from the gateway and shapes them for their different readers:
 * the rules page, the workflow list, a short list and a typed summary. `list_team_assign_rules`
 * loads the rules and the choices that go with them one after another, then hands them to
 * `team_assign_rule_list_json`, which only builds JSON. The loaders filter by the team id of the
 * request context, and a gateway failure is passed up as the reply, except in
 * `team_assign_rules_or_empty`, which turns it into an empty list.
 */
#include "api/team_assign/rules.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "api/integrations/alert_channels.h"
#include "api/labels/catalogue.h"
#include "api/mail_workflows/members.h"
#include "api/mail_workflows/records.h"
#include "api/user_scenes/listing.h"
#include "base/json_fields.h"
#include "gateway/request_context.h"

namespace corvane {

namespace {

constexpr std::string_view kTeamAssignRules = "team_work_assign_rules";

// Shared by the page and the workflow loader, so both see the rules in the same order: lowest
// priority number first, and the older rule first where two numbers are equal. At most 200 rows
// come back.
GatewayQuery team_assign_rules_query(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", kAssignRuleColumns)
        .query_filter("team_id", "eq", context.team_id)
        .query_order("priority.asc,created_at.asc")
        .query_param_number("limit", 200);
    return query;
}

}  // namespace

// The people of the members loader who have an active row in the team, in
// the loader's order. Organization owners and admins without a team row are no assignees a rule
// may name, nor ones the works engine routes to.
ApiResult<std::vector<nlohmann::json>> active_team_member_options(const RequestContext& context) {
    auto people = load_team_members_with_accounts(context, {});
    if (!people) return refuse(std::move(people.error()));
    GatewayQuery query;
    // The loader's people are narrowed by a second read of the team's active rows. If the loader
    // gives A, B and O and the active rows name B and A, the result is A, B: the order comes from
    // the loader, the rows only decide who stays.
    query.query_param("select", "profile_id")
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("status", "eq", "active")
        .query_param_number("limit", 1000);
    auto rows = select_or_reply(context, "team_members", query);
    if (!rows) return refuse(std::move(rows.error()));
    // Held as a set, so each person costs one lookup and a profile with two rows still yields one
    // option.
    std::unordered_set<std::string> active;
    for (const nlohmann::json& row : *rows)
        if (auto id = json_text(json_member(row, "profile_id"))) active.insert(*id);
    std::vector<nlohmann::json> options;
    for (const nlohmann::json& person : *people) {
        const auto id = json_text(json_member(person, "id"));
        if (!id || !active.contains(*id)) continue;
        // Four members are copied by name, so whatever else the loader puts into a person does not
        // reach the page.
        options.push_back({{"id", json_member(person, "id")},
                           {"name", json_member(person, "name")},
                           {"email", json_member(person, "email")},
                           {"role", json_member(person, "role")}});
    }
    return options;
}

// The full form for the page. The webhook channels are not read from the row but from `targets`,
// keyed by rule id, so the targets must be loaded for the same team as the rows.
nlohmann::json team_assign_rule_json(const nlohmann::json& row, const RuleTargets& targets) {
    const auto id = json_text(json_member(row, "id"));
    const auto found = targets.find(id.value_or(""));
    nlohmann::json rule;
    rule["id"] = json_member(row, "id");
    rule["name"] = json_member(row, "name");
    rule["enabled"] = json_member(row, "enabled");
    rule["priority"] = json_member(row, "priority");
    rule["appIds"] = json_member(row, "app_ids");
    rule["labelKeys"] = json_member(row, "label_keys");
    rule["assigneeProfileId"] = json_member(row, "assignee_profile_id");
    // A rule with no entry in `targets` gets an empty array, not null, so the page can treat the
    // member as a list in every case.
    rule["webhookChannelIds"] = found == targets.end() ? nlohmann::json::array() : nlohmann::json(found->second);
    rule["createdAt"] = json_member(row, "created_at");
    rule["updatedAt"] = json_member(row, "updated_at");
    return rule;
}

// The shorter form for workflows: no apps, channels or times, and a fixed "notifyVia" of "auto"
// that does not come from the row. `team_assign_rules_or_empty` reads its members by key.
nlohmann::json assign_rule_workflow_json(const nlohmann::json& row) {
    return {{"id", json_member(row, "id")},
            {"name", json_member(row, "name")},
            {"enabled", json_member(row, "enabled")},
            {"priority", json_member(row, "priority")},
            {"labelKeys", json_member(row, "label_keys")},
            {"assigneeProfileId", json_member(row, "assignee_profile_id")},
            {"notifyVia", "auto"}};
}

AssignRuleSummary assign_rule_from_row(const nlohmann::json& row) {
    AssignRuleSummary rule;
    rule.id = json_text(json_member(row, "id")).value_or("");
    rule.name = json_text(json_member(row, "name")).value_or("");
    // Anything but a literal false counts as enabled, null included. `load_assign_rule_label_keys`
    // is stricter, as its query asks for true.
    rule.enabled = json_member(row, "enabled") != false;
    // Priority and assignee stay JSON values, so a null remains distinct from a real value.
    rule.priority = json_member(row, "priority");
    rule.label_keys = unique_trimmed_strings(json_member(row, "label_keys"));
    rule.assignee_profile_id = json_member(row, "assignee_profile_id");
    return rule;
}

// None when there are no rows or none has a usable integer. Priorities of 10, -5, 2.5 and "7" give
// 10: the fraction and the text are passed over. Starting from none instead of 0 lets a team with
// only -5 and -8 get -5.
std::optional<std::int64_t> highest_assign_rule_priority(const std::vector<nlohmann::json>& rows) {
    std::optional<std::int64_t> highest;
    for (const nlohmann::json& row : rows) {
        const nlohmann::json& priority = json_member(row, "priority");
        std::optional<std::int64_t> value;
        // The JSON library stores a parsed non-negative integer as unsigned and a negative one as
        // signed, and `is_number_integer` is true for both. The unsigned kind is therefore kept
        // out here and range-checked below.
        if (priority.is_number_integer() && !priority.is_number_unsigned()) value = priority.get<std::int64_t>();
        // A value above the signed 64-bit maximum is skipped; cast as it is, it would turn
        // negative or otherwise lose its place in the comparison.
        if (priority.is_number_unsigned() &&
            priority.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            value = static_cast<std::int64_t>(priority.get<std::uint64_t>());
        if (value && (!highest || *value > *highest)) highest = value;
    }
    return highest;
}

ApiResult<std::vector<nlohmann::json>> load_team_assign_rules(const RequestContext& context) {
    auto rows = select_or_reply(context, kTeamAssignRules, team_assign_rules_query(context));
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<nlohmann::json> rules;
    rules.reserve(rows->size());
    for (const nlohmann::json& row : *rows) rules.push_back(assign_rule_workflow_json(row));
    return rules;
}

// Returns raw rows with just "id" and "label_keys", in whatever order the gateway gives, since the
// query sets none.
ApiResult<std::vector<nlohmann::json>> load_assign_rule_label_keys(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", "id,label_keys")
        .query_filter("team_id", "eq", context.team_id)
        .query_filter_bool("enabled", "eq", true)
        .query_param_number("limit", 200);
    auto rows = select_or_reply(context, kTeamAssignRules, query);
    if (!rows) return refuse(std::move(rows.error()));
    // Rules whose label keys are null, no array or an empty array are dropped, so a caller can
    // rely on at least one element in each remaining row. The elements themselves are not checked.
    std::erase_if(*rows, [](const nlohmann::json& row) {
        const nlohmann::json& keys = json_member(row, "label_keys");
        return !keys.is_array() || keys.empty();
    });
    return std::move(*rows);
}

std::vector<nlohmann::json> team_assign_rules_or_empty(const RequestContext& context) {
    // A personal space has no team rules, so the gateway is not asked.
    if (context.is_personal) return {};
    auto rules = load_team_assign_rules(context);
    // A failed read looks the same as a team without rules; a caller that must tell them apart
    // needs `load_team_assign_rules`.
    if (!rules) return {};
    std::vector<nlohmann::json> brief;
    for (const auto& rule : *rules) {
        // `rule` is const here, so the lookup by key cannot insert and requires the key to exist.
        // The four keys read here must stay in `assign_rule_workflow_json`, even where their value
        // is null.
        brief.push_back({{"id", rule["id"]},
                         {"name", rule["name"]},
                         {"enabled", rule["enabled"]},
                         {"labelKeys", unique_trimmed_strings(rule["labelKeys"])}});
    }
    return brief;
}

nlohmann::json team_assign_rule_list_json(const std::vector<nlohmann::json>& rows, const RuleTargets& targets,
                                          const std::vector<nlohmann::json>& channels,
                                          const std::vector<nlohmann::json>& members,
                                          const std::vector<std::pair<std::string, std::string>>& scenes,
                                          const std::vector<EmailLabel>& labels, bool can_manage) {
    nlohmann::json rules = nlohmann::json::array();
    for (const nlohmann::json& row : rows) rules.push_back(team_assign_rule_json(row, targets));
    nlohmann::json apps = nlohmann::json::array();
    for (const auto& [app_id, name] : scenes) apps.push_back({{"appId", app_id}, {"appName", name}});
    nlohmann::json label_options = nlohmann::json::array();
    for (const EmailLabel& label : labels) {
        // Disabled labels are not offered. An enabled child of a disabled parent still is, so its
        // "parentKey" can name a label that is not in this list.
        if (!label.enabled) continue;
        label_options.push_back({{"key", label.key},
                                 {"name", label.name},
                                 {"color", label.color},
                                 {"parentKey", label.parent_key ? nlohmann::json(*label.parent_key) : nlohmann::json()}});
    }
    return {{"rules", std::move(rules)},
            {"apps", std::move(apps)},
            {"labels", std::move(label_options)},
            {"webhookOptions", channel_option_from_row(channels)},
            {"members", members},
            {"canManage", can_manage}};
}

ApiReply list_team_assign_rules(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // The same keys as the team reply, with empty lists, so the page needs no second shape; no
    // rule, member or label is requested.
    if (context->is_personal) {
        return ApiReply::json({{"rules", nlohmann::json::array()},
                               {"apps", nlohmann::json::array()},
                               {"labels", nlohmann::json::array()},
                               {"webhookOptions", nlohmann::json::array()},
                               {"members", nlohmann::json::array()},
                               {"canManage", false}});
    }
    // From here on the first failed load ends the request with its own error; the page gets the
    // complete set or none of it.
    auto rows = select_or_reply(*context, kTeamAssignRules, team_assign_rules_query(*context));
    if (!rows) return std::move(rows.error());
    auto targets = load_assign_rule_webhook_targets(*context);
    if (!targets) return std::move(targets.error());
    auto channels = list_team_alert_channels(*context);
    if (!channels) return std::move(channels.error());
    keep_generic_unowned_channels(*channels);
    auto members = active_team_member_options(*context);
    if (!members) return std::move(members.error());
    auto scenes = load_enabled_scenes(*context);
    if (!scenes) return std::move(scenes.error());
    auto labels = fetch_team_labels(*context);
    if (!labels) return std::move(labels.error());

    // The list is returned whatever the role; only an exact "team_admin" sets "canManage" to true.
    return ApiReply::json(team_assign_rule_list_json(*rows, *targets, *channels, *members, *scenes, *labels,
                                                     context->role == "team_admin"));
}

}  // namespace corvane

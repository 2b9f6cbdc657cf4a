/*
 * Answers the four channel requests, each after a team admin check, and offers the channel lookups
 * that other code calls with a context of its own. Listing reads the team's rows, gathers who uses
 * them into one usage map, then builds one entry per row, each entry taking its share out of that
 * map. Tests, creations and changes are not written here: they are passed on to one of two
 * platform functions, chosen by whether the channel is an Orvia one. Deletion is the one write
 * made directly, after a read that confirms the row belongs to the team.
 */
#include "api/integrations/alert_channels.h"

#include <algorithm>
#include <set>
#include <utility>

#include "api/integrations/gates.h"
#include "api/mail_workflows/channel_usage.h"
#include "api/remote/parallel_reads.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

// Shared by a malformed id and an id with no row in the team, so the two cannot be told apart from
// the answer.
constexpr const char* kChannelMissing = "地址不存在或已删除";
// Sets three things at once: which stored events are recognised, the order they are returned in,
// and the full list shown for a channel with none of them.
constexpr std::string_view kPurposes[] = {"announce", "escalate", "unassigned"};

std::string alert_channels_text_or_empty(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// With exceptions switched off in the parser, invalid JSON yields a discarded value instead of
// throwing; an empty body yields null.
nlohmann::json parse_body(const ApiRequest& request) {
    if (request.body.empty()) return nullptr;
    return nlohmann::json::parse(request.body, nullptr, false);
}

// An auxiliary read: a failure is logged where it is mapped and counts as no rows.
JsonRows rows_or_none(ApiResult<JsonRows> rows) { return rows ? std::move(*rows) : JsonRows{}; }

// Each text value of `column` once, in first-seen order.
std::vector<std::string> distinct_texts(const std::vector<const JsonRows*>& sources,
                                        const char* column) {
    std::vector<std::string> ids;
    // The set only detects repeats; the vector keeps the order, which a set alone would replace by
    // sorting. Ids "b", "a", "b" give "b", "a".
    std::set<std::string> seen;
    for (const JsonRows* rows : sources)
        for (const auto& row : *rows)
            if (auto id = json_text(json_member(row, column)); id && seen.insert(*id).second)
                ids.push_back(*id);
    return ids;
}

// The "name" of the first row whose "id" equals `id`, when it is a text.
std::optional<std::string> name_of(const JsonRows& rows, const nlohmann::json& id) {
    // The first matching row decides: when its name is not a text the answer is none, and later
    // rows with the same id are not tried.
    for (const auto& row : rows)
        if (json_equal_strict(json_member(row, "id"), id)) return json_text(json_member(row, "name"));
    return std::nullopt;
}

// The shared start of the organization-wide reads: the caller picks the columns, and a request
// asks for at most 1000 rows.
GatewayQuery organization_query(const RequestContext& context, const char* columns) {
    GatewayQuery query;
    query.query_param("select", columns)
        .query_filter("organization_id", "eq", context.organization_id)
        .query_param_number("limit", 1000);
    return query;
}

// Finds the target rows of the given channels in one table. The error is passed on here;
// channel_usage is the one that turns it into an empty list.
ApiResult<JsonRows> targets_of(const RequestContext& context, const char* table,
                               const char* columns, const std::vector<std::string>& channel_ids) {
    auto rows = gateway_get_by_ids(context, table, "channel_id", channel_ids,
                                   organization_query(context, columns));
    if (!rows) return refuse(std::move(rows.error()));
    return std::move(*rows);
}

// A failed read gives no rows, so name_of finds nothing and the caller's fallback name is used.
// The organization filter is optional because only the teams lookup asks for it; the other two go
// by id alone.
JsonRows names_of(const RequestContext& context, const char* table,
                  const std::vector<std::string>& ids, bool in_organization) {
    GatewayQuery query;
    query.query_param("select", "id,name");
    if (in_organization) query.query_filter("organization_id", "eq", context.organization_id);
    auto rows = gateway_get_by_ids(context, table, "id", ids, query);
    return rows ? std::move(*rows) : JsonRows{};
}

// The key under which a target row's use is filed; it must match the channel's "id" text, by which
// alert_channel_to_json looks the use up.
std::string channel_key(const nlohmann::json& row) {
    return alert_channels_text_or_empty(json_member(row, "channel_id"));
}

// Works in two rounds: four parallel reads find what points at the channels, then three reads turn
// the rule, workflow and team ids found there into names. Errors never leave this method, so a
// failing read shortens the usage lists but does not stop the channel list.
ChannelUsageMap channel_usage(const RequestContext& context,
                              const std::vector<std::string>& channel_ids) {
    // The order of these four jobs fixes the indexes used after the join; move a job and its index
    // below must move too. The jobs borrow the context and the channel ids, which therefore have
    // to outlive the join.
    std::vector<ParallelJob<JsonRows>> reads;
    reads.push_back([&] {
        return targets_of(context, "mail_alert_flow_webhook_targets", "channel_id,rule_id,team_id",
                          channel_ids);
    });
    // Alert rules keep their channels in an array column, so they cannot be fetched by channel id
    // like the other three. All of the organization's rules are read, up to the limit, and matched
    // in memory further down.
    reads.push_back([&]() -> ApiResult<JsonRows> {
        auto rows = select_or_reply(context, "mail_alert_rules",
                                    organization_query(context, "id,name,team_id,group_channel_ids"));
        if (!rows) return refuse(std::move(rows.error()));
        return std::move(*rows);
    });
    reads.push_back([&] {
        return targets_of(context, "mail_workflow_webhook_targets", "channel_id,team_id,workflow_id",
                          channel_ids);
    });
    reads.push_back([&] {
        return targets_of(context, "team_work_rule_webhook_targets", "channel_id,team_id,rule_id",
                          channel_ids);
    });
    // Each read answers for itself: one failing read leaves the others' rows.
    std::vector<ParallelJob<JsonRows>> tolerant;
    // Each job is moved into its wrapper, so the first vector holds nothing usable after this
    // loop.
    for (auto& read : reads)
        tolerant.push_back([read = std::move(read)]() -> ApiResult<JsonRows> {
            return rows_or_none(read());
        });
    auto lists = join_all_boxed(std::move(tolerant));
    // Four empty lists stand in when the join fails or returns another number of lists, which
    // keeps the indexes 0 to 3 below valid.
    std::vector<JsonRows> empty(4);
    std::vector<JsonRows>& got = lists && lists->size() == 4 ? *lists : empty;
    const JsonRows& flow_targets = got[0];
    const JsonRows& alert_rules = got[1];
    const JsonRows& workflow_targets = got[2];
    const JsonRows& rule_targets = got[3];

    // Only the ids that occur in the target rows are asked for, each once, however many channels
    // share a rule.
    const JsonRows assign_rules =
        names_of(context, "team_work_assign_rules", distinct_texts({&rule_targets}, "rule_id"), false);
    const JsonRows workflows = names_of(context, "mail_workflows",
                                        distinct_texts({&workflow_targets}, "workflow_id"), false);
    // Team ids are collected from all four lists, since every use is filed together with the team
    // it belongs to.
    const JsonRows teams = names_of(
        context, "teams",
        distinct_texts({&flow_targets, &alert_rules, &workflow_targets, &rule_targets}, "team_id"),
        true);

    // The names must be read before this point: each use is stored with its final text, and a row
    // whose name was not found gets the fallback text instead of being left out.
    ChannelUsageMap usage;
    for (const auto& row : workflow_targets)
        load_channel_usage(usage, teams, channel_key(row), json_member(row, "team_id"),
                           name_of(workflows, json_member(row, "workflow_id")).value_or("已删除的工作流"));
    for (const auto& row : rule_targets)
        load_channel_usage(usage, teams, channel_key(row), json_member(row, "team_id"),
                           name_of(assign_rules, json_member(row, "rule_id")).value_or("已删除的规则"));
    // Three cases give the name: a null rule_id gets the fixed text for other important mail, a
    // known rule gives its own name, and an id without a usable name gets the deleted-workflow
    // text.
    for (const auto& row : flow_targets) {
        const nlohmann::json rule = json_member(row, "rule_id");
        const std::string name = rule.is_null()
                                     ? "其它重要邮件"
                                     : name_of(alert_rules, rule).value_or("已删除的工作流");
        load_channel_usage(usage, teams, channel_key(row), json_member(row, "team_id"), name);
    }
    // The rules cover the whole organization, so their arrays can list channels of other teams.
    // With own channels A and B, a rule listing A and C adds one use, to A, and C is passed over.
    const std::set<std::string> own(channel_ids.begin(), channel_ids.end());
    for (const auto& rule : alert_rules) {
        const nlohmann::json& listed = json_member(rule, "group_channel_ids");
        // A rule whose column is null or of another type simply uses no channel.
        if (!listed.is_array()) continue;
        for (const auto& id : listed) {
            if (!id.is_string() || !own.count(id.get<std::string>())) continue;
            load_channel_usage(usage, teams, id.get<std::string>(), json_member(rule, "team_id"),
                               alert_channels_text_or_empty(json_member(rule, "name")));
        }
    }
    return usage;
}

// Organization and team are filtered along with the id, so the id of another team's channel finds
// no row and is treated like an unknown one.
GatewayQuery own_channel(const RequestContext& context, const char* columns, std::string_view id) {
    GatewayQuery query;
    query.query_param("select", columns)
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("id", "eq", id);
    return query;
}

}  // namespace

// The ascending order decides which rows survive the limit: with 60 channels the 10 newest are
// left out.
ApiResult<std::vector<AlertChannel>> list_team_alert_channels(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", kAlertChannelColumns)
        .query_filter("team_id", "eq", context.team_id)
        .query_order("created_at.asc")
        .query_param_number("limit", 50);
    return select_or_reply(context, "mail_alert_group_channels", query);
}

// The length is tested besides is_uuid, so only the 36-character form reaches the gateway. A
// lookup that finds no row is false, not an error, which sends the callers down the route for
// other channels.
ApiResult<bool> is_orvia_channel(const RequestContext& context, const nlohmann::json& id) {
    if (!id.is_string() || id.get_ref<const std::string&>().size() != 36 ||
        !is_uuid(id.get_ref<const std::string&>()))
        return false;
    auto row = select_one_or_reply(context, "mail_alert_group_channels",
                                   own_channel(context, "provider", id.get<std::string>()));
    if (!row) return refuse(std::move(row.error()));
    return row->has_value() && json_is_text(json_member(**row, "provider"), "orvia");
}

// Walks the known purposes rather than the stored ones, which fixes the order and drops repeats
// and unknown values: ["unassigned", "x", "announce", "announce"] gives ["announce",
// "unassigned"]. A column that is not an array gives none.
std::vector<std::string> alert_channel_events(const AlertChannel& row) {
    std::vector<std::string> events;
    const nlohmann::json& stored_events = json_member(row, "events");
    if (!stored_events.is_array()) return events;
    for (auto purpose : kPurposes)
        if (std::any_of(stored_events.begin(), stored_events.end(),
                        [&](const nlohmann::json& e) { return json_is_text(e, purpose); }))
            events.emplace_back(purpose);
    return events;
}

// Changes `usage`: a second call for the same channel would show an empty "usedBy". The sealed
// columns are read only to derive true or false values and are not copied into the entry.
nlohmann::json alert_channel_to_json(const AlertChannel& row, std::string_view team_id,
                                     std::string_view team_name, ChannelUsageMap& usage) {
    std::vector<std::string> events = alert_channel_events(row);
    // A channel without a recognised purpose is shown with all three, so the page never gets an
    // empty list; alert_channel_events itself still returns none.
    if (events.empty()) events.assign(std::begin(kPurposes), std::end(kPurposes));
    const bool orvia = json_is_text(json_member(row, "provider"), "orvia");
    // An Orvia channel needs a group id to be reached, any other provider a stored push address;
    // the column of the other kind is ignored.
    const bool deliverable = orvia ? json_non_empty_text(json_member(row, "orvia_group_id"))
                                   : json_non_empty_text(json_member(row, "encrypted_webhook_url"));
    nlohmann::json used_by = nlohmann::json::array();
    if (auto it = usage.find(alert_channels_text_or_empty(json_member(row, "id")));
        it != usage.end()) {
        // The uses are moved out, so the entry is erased right after and no moved-from values stay
        // in the map.
        for (auto& use : it->second) used_by.push_back(std::move(use));
        usage.erase(it);
    }
    return {{"id", json_member(row, "id")},
            {"provider", json_member(row, "provider")},
            {"name", json_member(row, "name")},
            {"enabled", json_member(row, "enabled")},
            {"events", events},
            {"minLevel", json_member(row, "min_level")},
            {"groupCode", json_member(row, "orvia_group_code")},
            {"webhookHint", json_member(row, "webhook_hint")},
            {"hasSecret", json_non_empty_text(json_member(row, "encrypted_secret"))},
            {"deliverable", deliverable},
            {"ownerRuleId", json_member(row, "owner_rule_id")},
            {"ownerFallback", json_member(row, "owner_fallback")},
            {"teamName", json_is_text(json_member(row, "team_id"), team_id) ? std::string(team_name)
                                                                       : std::string()},
            {"usedBy", std::move(used_by)}};
}

// A failed read of the channels or of the team ends the request with its error, while failed usage
// reads only leave lists shorter. The usage map lives for one request and is used up by the loop
// at the end.
ApiReply list_alert_channels(const AppState& state) {
    auto context = require_team_admin(state, kChannelReadRefusal);
    if (!context) return std::move(context.error());
    auto rows = list_team_alert_channels(*context);
    if (!rows) return std::move(rows.error());
    std::vector<std::string> ids;
    for (const auto& row : *rows)
        if (auto id = json_text(json_member(row, "id"))) ids.push_back(*id);
    ChannelUsageMap usage;
    // A team without channels skips the usage reads altogether; the map stays empty.
    if (!ids.empty()) usage = channel_usage(*context, ids);

    GatewayQuery team;
    team.query_param("select", "id,name").query_filter("id", "eq", context->team_id);
    auto team_row = select_one_or_reply(*context, "teams", team);
    if (!team_row) return std::move(team_row.error());
    // A missing team row or a name that is not a text gives an empty name, not an error.
    const std::string team_name =
        *team_row ? json_text(json_member(**team_row, "name")).value_or("") : std::string();

    nlohmann::json channels = nlohmann::json::array();
    for (const auto& row : *rows)
        channels.push_back(alert_channel_to_json(row, context->team_id, team_name, usage));
    return ApiReply::json({{"channels", std::move(channels)},
                           {"currentTeam", {{"id", context->team_id}, {"name", team_name}}}});
}

// The action is tested before the provider, so a body with both "test" and a provider is a test
// and creates nothing.
ApiReply alert_channel_action(const AppState& state, const ApiRequest& request) {
    auto context = require_team_admin(state, kChannelWriteRefusal);
    if (!context) return std::move(context.error());
    const nlohmann::json body = parse_body(request);
    if (json_is_text(json_member(body, "action"), "test")) {
        // For a test the stored row decides the route, not the provider named in the body. A
        // failed lookup is returned, since treating it as false would send an Orvia channel to the
        // wrong function.
        auto orvia = is_orvia_channel(*context, json_member(body, "id"));
        if (!orvia) return std::move(orvia.error());
        return *orvia ? gateway_action_reply(state, kOrviaFunction,
                                             build_action_input_from(request, "channelTest"))
                      : gateway_action_reply(state, kAlertChannelFunction,
                                             build_action_input_from(request, "test"));
    }
    // A new channel has no row to look up yet, so here the body's own provider chooses the
    // function.
    if (json_is_text(json_member(body, "provider"), "orvia"))
        return gateway_action_reply(state, kOrviaFunction,
                                    build_action_input_from(request, "channelCreate"));
    return gateway_action_reply(state, kAlertChannelFunction,
                                build_action_input_from(request, "create"));
}

// Only a non-blank group code on a channel stored as Orvia goes to the Orvia function. Other
// changes, such as a new name for an Orvia channel, take the ordinary update.
ApiReply update_alert_channel(const AppState& state, const ApiRequest& request) {
    auto context = require_team_admin(state, kChannelWriteRefusal);
    if (!context) return std::move(context.error());
    const nlohmann::json body = parse_body(request);
    const nlohmann::json& code = json_member(body, "groupCode");
    // The blank test comes first and saves the lookup: a "groupCode" of two spaces goes straight
    // to the ordinary update.
    if (code.is_string() && !trim_unicode_space(code.get_ref<const std::string&>()).empty()) {
        auto orvia = is_orvia_channel(*context, json_member(body, "id"));
        if (!orvia) return std::move(orvia.error());
        if (*orvia)
            return gateway_action_reply(state, kOrviaFunction,
                                        build_action_input_from(request, "channelUpdate"));
    }
    return gateway_action_reply(state, kAlertChannelFunction,
                                build_action_input_from(request, "update"));
}

ApiReply delete_alert_channel(const AppState& state, const ApiRequest& request) {
    auto context = require_team_admin(state, kChannelWriteRefusal);
    if (!context) return std::move(context.error());
    auto id = query_param(request, "id");
    if (!id || id->size() != 36 || !is_uuid(*id)) return api_error_with_status(404, kChannelMissing);
    // This read is what produces the 404 for an id outside the team; the result of the delete
    // below is tested only for failure.
    auto found = select_one_or_reply(*context, "mail_alert_group_channels",
                                     own_channel(*context, "id", *id));
    if (!found) return std::move(found.error());
    if (!*found) return api_error_with_status(404, kChannelMissing);
    // These filters alone bound the delete. They repeat those of the read above, so it can remove
    // no row that the read could not have found.
    GatewayQuery doomed;
    doomed.query_filter("organization_id", "eq", context->organization_id)
        .query_filter("team_id", "eq", context->team_id)
        .query_filter("id", "eq", *id);
    auto deleted = delete_or_reply(*context, "mail_alert_group_channels", doomed);
    if (!deleted) return std::move(deleted.error());
    return ApiReply::json({{"success", true}});
}

}  // namespace corvane

/*
 * Answers the workflow list request in one of two shapes and holds the window, mail read and
 * catalogue helpers that the preview uses too. The labels view leaves early after loading and
 * resolving its own sources. The full view joins four independent reads, then loads in sequence
 * what depends on them: members need the chat-app rows, and label resolution needs both the
 * catalogue and the workflow rows. The first read that fails becomes the whole reply, so a partial
 * view is not sent.
 */
#include "api/mail_workflows/list.h"

#include <chrono>
#include <cmath>

#include "api/integrations/alert_channels.h"
#include "api/integrations/im_apps.h"
#include "api/mail_workflows/members.h"
#include "api/mail_workflows/records.h"
#include "api/mail_workflows/repair.h"
#include "api/mail_workflows/validation.h"
#include "api/mail_workflows/workflow_record.h"
#include "api/remote/label_view_sources.h"
#include "api/team_assign/webhook_targets.h"
#include "base/json_fields.h"

namespace corvane {

namespace {

// These are the columns matching_email_item reads; a field added there has to be selected here as
// well.
constexpr std::string_view kMatchingMailColumns = "id,ai_labels,action_type,importance,processing_status";

ApiReply label_view(const RequestContext& context, SysTime now) {
    LabelViewSources sources = load_label_view_sources(context);
    if (!sources.catalogue) return std::move(sources.catalogue.error());
    if (!sources.rows) return std::move(sources.rows.error());
    // The rows are moved into the resolver, so sources.rows is spent afterwards and only
    // resolved->rows may be used.
    auto resolved = resolve_workflow_label_keys(context, *sources.catalogue, std::move(*sources.rows), false, now);
    if (!resolved) return std::move(resolved.error());
    return ApiReply::json({{"workflows", label_view_entry(resolved->rows)}});
}

}  // namespace

int workflow_window_days(double requested) {
    // The comparison is exact: 60 gives 60, while 45, 30.5 and NaN, which equals nothing, fall
    // through to 30. 0 is a real choice and means no lower date bound in load_recent_team_mails.
    for (const int days : {0, 30, 60, 180})
        if (requested == days) return days;
    return 30;
}

ApiResult<std::vector<nlohmann::json>> load_recent_team_mails(const RequestContext& context, std::string_view select,
                                                              std::int64_t days, SysTime now) {
    GatewayQuery query;
    query.query_param("select", select).query_filter("team_id", "eq", context.team_id);
    // With 0 days the received_at filter is left out altogether; 30 days puts the bound 720 hours
    // before now.
    if (days > 0)
        query.query_filter_owned("received_at", "gte", format_rfc3339_millis(now - std::chrono::hours(24 * days)));
    // Because the order is newest first, the limit cuts off the oldest mails when more than 2000
    // match.
    query.query_filter("deleted_at", "is", "null").query_order("received_at.desc").query_param_number("limit", 2000);
    return select_or_reply(context, "email_messages", query);
}

nlohmann::json catalog_entry_item(const EmailLabel& label) {
    return {{"key", label.key}, {"parentKey", label.parent_key ? nlohmann::json(*label.parent_key) : nlohmann::json()}};
}

bool org_orvia_enabled(const nlohmann::json& row) { return json_member(row, "platform_orvia_enabled") == true; }

ApiReply list_mail_workflows(const AppState& state, const ApiRequest& request, SysTime (*now)()) {
    auto context = workflow_request_context(state, request, false);
    if (!context) return std::move(context.error());
    // The clock is read once, so label resolution and the mail window work from the same moment.
    const SysTime at = now();
    const auto view = request.query.find("view");
    if (view != request.query.end() && view->second == "labels") return label_view(*context, at);

    const auto given = request.query.find("days");
    const int days = given == request.query.end() ? 30 : workflow_window_days(json_to_number(given->second));

    const RequestContext& ctx = *context;
    // The position of each job fixes the index its rows are read from below: 0 chat apps, 1
    // organization, 2 workflows, 3 alert channels. A new job belongs at the end, with the size
    // check raised to match. The jobs refer to ctx, so the context must stay alive until they are
    // joined.
    std::vector<ParallelJob<JsonRows>> reads;
    reads.emplace_back([&ctx]() -> ApiResult<JsonRows> { return list_org_im_apps(ctx); });
    reads.emplace_back([&ctx]() -> ApiResult<JsonRows> {
        GatewayQuery query;
        query.query_param("select", "platform_orvia_enabled")
            .query_filter("id", "eq", ctx.organization_id)
            .query_param_number("limit", 1);
        return select_or_reply(ctx, "organizations", query);
    });
    reads.emplace_back([&ctx]() -> ApiResult<JsonRows> { return load_team_workflows(ctx); });
    reads.emplace_back([&ctx]() -> ApiResult<JsonRows> {
        auto channels = list_team_alert_channels(ctx);
        if (!channels) return refuse(std::move(channels.error()));
        // The rows are narrowed in place inside the job, so index 3 already holds just the
        // channels offered as webhookOptions.
        keep_generic_unowned_channels(*channels);
        return std::move(*channels);
    });
    auto read = join_all_boxed(std::move(reads));
    if (!read) return std::move(read.error());
    // The indexes used below are unchecked, so a result of another size has to stop here.
    if (read->size() != 4) return api_error_with_status(500, "读取工作流出错");
    const JsonRows& apps = (*read)[0];
    const JsonRows& organization = (*read)[1];
    const JsonRows& channels = (*read)[3];

    auto members = load_team_members_with_accounts(ctx, apps);
    if (!members) return std::move(members.error());
    auto targets = load_workflow_webhook_targets(ctx);
    if (!targets) return std::move(targets.error());
    auto labels = fetch_team_labels(ctx);
    if (!labels) return std::move(labels.error());
    // This moves the workflow rows out of slot 2, which must not be read again; the references to
    // slots 0, 1 and 3 stay valid. From here on resolved->rows feeds both the list and the
    // matching material.
    auto resolved = resolve_workflow_label_keys(ctx, *labels, std::move((*read)[2]), false, at);
    if (!resolved) return std::move(resolved.error());
    auto mails = load_recent_team_mails(ctx, kMatchingMailColumns, days, at);
    if (!mails) return std::move(mails.error());

    nlohmann::json matching_workflows = nlohmann::json::array();
    for (const nlohmann::json& row : resolved->rows) matching_workflows.push_back(workflow_match_entry(row));
    nlohmann::json emails = nlohmann::json::array();
    for (const nlohmann::json& row : *mails) emails.push_back(matching_email_item(row));
    nlohmann::json catalog = nlohmann::json::array();
    for (const EmailLabel& label : *labels) catalog.push_back(catalog_entry_item(label));
    // An organization read without a row reports orviaConfigured as false; the empty test has to
    // come first because front() needs an element. The workflows appear twice on purpose of use:
    // full entries with their channel ids, and short ones under matching.
    return ApiReply::json(
        {{"workflows", workflow_list_entry(resolved->rows, *targets)},
         {"members", std::move(*members)},
         {"webhookOptions", channel_option_from_row(channels)},
         {"imApps", enabled_im_providers(apps)},
         {"orviaConfigured", !organization.empty() && org_orvia_enabled(organization.front())},
         {"days", days},
         {"canManage", ctx.role == "team_admin"},
         {"repairableLabelReferences", resolved->changed},
         {"chainName", ctx.space_name},
         {"matching", {{"workflows", std::move(matching_workflows)}, {"emails", std::move(emails)}, {"catalog", std::move(catalog)}}}});
}

}  // namespace corvane

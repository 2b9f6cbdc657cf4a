/*
 * Supplies the steps workflow handlers have in common: admitting a request, reading workflow rows
 * with their webhook links, and turning rows into page values. The context that
 * `workflow_request_context` returns is what the loaders need next, since its team_id filters each
 * of their queries. Rows stay plain gateway JSON until `mail_workflow_item` gives them their page
 * form. A failed read is handed on as an error and not as an empty result, and nothing is cached
 * between calls.
 */
#include "api/mail_workflows/workflow_record.h"

#include <algorithm>
#include <array>

#include "api/mail_workflows/records.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

const LocalizedText kSessionExpired{"登录已失效或账户不存在",
                                    "Your session has expired or the organization no longer exists"};
const LocalizedText kAdminOnly{"只有管理员能修改工作流", "Only admins can modify workflows"};
// One text for every language: it goes into the reply as it stands, without `pick_localized_text`.
constexpr std::string_view kAppOff =
    "「邮件工作流」还没启用。请账户管理员在「应用中心」启用后再使用。";

constexpr std::array<std::string_view, 5> kWorkflowRecordNotifyMethods = {"auto", "orvia", "wecom",
                                                                          "feishu", "dingtalk"};

// Base query of both link readers, returned by value so that a caller can narrow it further. With
// the workflow filter added, the limit of 1000 applies to that workflow's links alone.
GatewayQuery targets_query(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", "workflow_id,channel_id")
        .query_filter("team_id", "eq", context.team_id)
        .query_order("created_at.asc")
        .query_param_number("limit", 1000);
    return query;
}

}  // namespace

ApiResult<RequestContext> workflow_request_context(const AppState& state, const ApiRequest& request,
                                                   bool admin_required) {
    // Comes first because the later steps draw on it: the app check needs the organization id and
    // the admin check the role.
    auto context = gateway_request_context(state);
    if (!context) {
        ApiError error = std::move(context.error());
        if (error.status == 401) error.message = pick_localized_text(request.lang, kSessionExpired);
        return refuse(std::move(error));
    }
    auto answer = rpc_or_reply(*context, "organization_app_enabled",
                               {{"p_organization_id", context->organization_id},
                                {"p_app_id", "workflow"}});
    if (!answer) return refuse(std::move(answer.error()));
    const nlohmann::json enabled = take_json_field(*answer, "organization_app_enabled");
    // Anything but the JSON value true closes the door, including null, 1 and the text "true". As
    // this precedes the role test, a member who is no admin also gets the app text while the app
    // is off.
    if (enabled != true) return refuse(api_error_with_status(403, kAppOff));
    if (admin_required && context->role != "team_admin")
        return refuse(localized_error(request.lang, 403, kAdminOnly));
    return context;
}

nlohmann::json mail_workflow_item(const nlohmann::json& row) {
    const nlohmann::json& notify = json_member(row, "notify_via");
    // The type test guards `get_ref`, which throws on a value that is not a string.
    const bool known =
        notify.is_string() &&
        std::find(kWorkflowRecordNotifyMethods.begin(), kWorkflowRecordNotifyMethods.end(),
                  notify.get_ref<const std::string&>()) != kWorkflowRecordNotifyMethods.end();
    nlohmann::json item;
    item["id"] = json_member(row, "id");
    item["organizationId"] = json_member(row, "organization_id");
    item["teamId"] = json_member(row, "team_id");
    item["name"] = json_member(row, "name");
    item["enabled"] = json_member(row, "enabled");
    item["priority"] = json_member(row, "priority");
    item["labelKeys"] = collect_truthy_values(json_member(row, "label_keys"));
    item["assigneeProfileId"] = json_member(row, "assignee_profile_id");
    // A null or unknown method is replaced in the answer only; the row itself is not changed.
    item["notifyVia"] = known ? notify : nlohmann::json("auto");
    item["createdAt"] = json_member(row, "created_at");
    item["updatedAt"] = json_member(row, "updated_at");
    return item;
}

ApiResult<std::optional<nlohmann::json>> load_mail_workflow(const RequestContext& context,
                                                            std::string_view id) {
    GatewayQuery query;
    query.query_param("select", kMailWorkflowColumns)
        .query_filter("id", "eq", id)
        .query_filter("team_id", "eq", context.team_id);
    return select_one_or_reply(context, "mail_workflows", query);
}

ApiResult<std::vector<nlohmann::json>> load_team_workflows(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", kMailWorkflowColumns)
        .query_filter("team_id", "eq", context.team_id)
        .query_order("priority.asc,created_at.asc")
        .query_param_number("limit", 200);
    return select_or_reply(context, "mail_workflows", query);
}

ApiResult<WorkflowTargets> load_workflow_webhook_targets(const RequestContext& context) {
    auto rows = select_or_reply(context, "mail_workflow_webhook_targets", targets_query(context));
    if (!rows) return refuse(std::move(rows.error()));
    WorkflowTargets targets;
    for (const nlohmann::json& row : *rows) {
        const nlohmann::json workflow = json_member(row, "workflow_id");
        const nlohmann::json channel = json_member(row, "channel_id");
        // Without this test, `get<std::string>()` below would throw on a missing or non-text
        // column and one odd row would spoil the whole read.
        if (!workflow.is_string() || !channel.is_string()) continue;
        // Rows arrive oldest first, and appending keeps that order per workflow even when links
        // are interleaved: (A,1), (B,2), (A,3) give A [1,3] and B [2]. The entry is created by its
        // first link, so a lookup has to allow for a workflow without one.
        targets[workflow.get<std::string>()].push_back(channel.get<std::string>());
    }
    return targets;
}

ApiResult<std::vector<std::string>> load_workflow_channel_ids(const RequestContext& context,
                                                              std::string_view workflow_id) {
    GatewayQuery query = targets_query(context);
    query.query_filter("workflow_id", "eq", workflow_id);
    auto rows = select_or_reply(context, "mail_workflow_webhook_targets", query);
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<std::string> channels;
    for (const nlohmann::json& row : *rows) {
        const nlohmann::json workflow = json_member(row, "workflow_id");
        const nlohmann::json channel = json_member(row, "channel_id");
        // The workflow id is compared again although the query already filters on it, so a row of
        // another workflow cannot slip into the list.
        if (workflow == workflow_id && channel.is_string())
            channels.push_back(channel.get<std::string>());
    }
    return channels;
}

ApiError localized_error(std::string_view lang, int status, const LocalizedText& pair) {
    return api_error_with_status(status, pick_localized_text(lang, pair));
}

std::vector<std::pair<std::string, nlohmann::json>> group_fingerprint_entries(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
    std::vector<std::pair<std::string, nlohmann::json>> entries;
    entries.reserve(groups.size());
    for (const auto& [name, texts] : groups) {
        // Sorts a copy, leaving the caller's groups as they were. Texts in another order give the
        // same entry, while the order of the groups still counts and duplicates stay: ("a", ["y",
        // "x"]) becomes ("a", ["a", ["x", "y"]]).
        std::vector<std::string> sorted = texts;
        // UTF-16 order differs from byte order for characters outside the basic plane, which sort
        // before U+E000 to U+FFFF here but after them as UTF-8 bytes; a plain string comparison
        // could therefore change the fingerprint.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const std::string& a, const std::string& b) { return utf16_less(a, b); });
        entries.emplace_back(name, nlohmann::json::array({name, sorted}));
    }
    return entries;
}

std::unordered_map<std::string, std::optional<std::string>> index_labels_by_key(
    const std::vector<EmailLabel>& labels) {
    std::unordered_map<std::string, std::optional<std::string>> parents;
    // A stored empty value means a top-level label, a missing key an unknown one. Look keys up
    // with `find`, since `operator[]` would insert an unknown key as if it were top-level.
    for (const EmailLabel& label : labels) parents[label.key] = label.parent_key;
    return parents;
}

std::string sender_display_name(const nlohmann::json& row) {
    const nlohmann::json name = json_member(row, "sender_name");
    if (name.is_string()) {
        const std::string_view trimmed = trim_space_and_bom(name.get_ref<const std::string&>());
        // The view points into the local `name`, so a copy is returned. A name of blanks only
        // falls through to the address: "  Ann " gives "Ann", "   " gives the address.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    const nlohmann::json address = json_member(row, "sender_address");
    return address.is_string() ? address.get<std::string>() : std::string();
}

}  // namespace corvane

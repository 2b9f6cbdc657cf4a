#include "api/mail_workflows/writes.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "api/emails/event_writers.h"
#include "api/mail_workflows/records.h"
#include "api/mail_workflows/validation.h"
#include "api/mail_workflows/workflow_record.h"
#include "base/json_fields.h"
#include "base/uuid.h"
#include "gateway/table_client.h"

namespace corvane {

namespace {

const LocalizedText kNothingToUpdate{"没有可更新的字段", "No fields were provided to update"};
const LocalizedText kPendingRuns{
    "还有未完成的派单，请先处理完再删除，或先暂停工作流",
    "Finish pending assignments before deleting this workflow, or pause it first"};
const LocalizedText kCreateFailed{"创建失败", "Could not create the workflow"};
const LocalizedText kUpdateFailed{"更新失败", "Could not update the workflow"};

constexpr std::string_view kWorkflows = "mail_workflows";
constexpr std::string_view kTargets = "mail_workflow_webhook_targets";
constexpr std::string_view kResourceType = "mail_workflow";

// The request's body as JSON; a missing, unreadable or non-object body counts as none (null).
nlohmann::json mail_workflows_writes_body_object(const ApiRequest& request) {
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    return body.is_object() ? body : nlohmann::json();
}

// The fixed columns every create and update writes.
void put_fixed_columns(nlohmann::json& row) {
    row["only_action"] = true;
    row["min_importance"] = "any";
    row["urgent_fyi_action"] = "ignore";
}

// The row columns of the input's own fields.
void put_input_columns(nlohmann::json& row, const MailWorkflowInput& input) {
    if (input.name) row["name"] = *input.name;
    if (input.enabled) row["enabled"] = *input.enabled;
    if (input.priority) row["priority"] = *input.priority;
    if (input.label_keys) row["label_keys"] = *input.label_keys;
    if (input.assignee_profile_id) row["assignee_profile_id"] = *input.assignee_profile_id;
    if (input.notify_via) row["notify_via"] = *input.notify_via;
}

// The highest priority of the rows that is an integer of the signed 64-bit range, plus 10; 10
// without one. Not held to the range a page may send.
ApiResult<std::int64_t> default_priority(const RequestContext& context) {
    auto rows = load_team_workflows(context);
    if (!rows) return refuse(std::move(rows.error()));
    std::optional<std::int64_t> highest;
    for (const nlohmann::json& row : *rows) {
        if (!row.is_object()) continue;
        const auto priority = row.find("priority");
        if (priority == row.end()) continue;
        std::optional<std::int64_t> value;
        if (priority->is_number_integer()) value = priority->get<std::int64_t>();
        if (priority->is_number_unsigned() &&
            priority->get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            value = static_cast<std::int64_t>(priority->get<std::uint64_t>());
        if (value && (!highest || *value > *highest)) highest = value;
    }
    if (!highest) return 10;
    // Past the top of the range the sum would overflow; the largest value stays.
    return *highest > std::numeric_limits<std::int64_t>::max() - 10
               ? std::numeric_limits<std::int64_t>::max()
               : *highest + 10;
}

std::optional<ApiError> path_id_refusal(const ApiRequest& request, std::string_view id) {
    if (id.size() == 36 && is_uuid(id)) return std::nullopt;
    return localized_error(request.lang, 404, kWorkflowNotFound);
}

std::string writes_text_or_empty(const nlohmann::json& row, const char* key) {
    return json_text(json_member(row, key)).value_or("");
}

}  // namespace

ApiError workflow_create_failed(std::string_view lang) {
    return localized_error(lang, 500, kCreateFailed);
}

ApiError workflow_update_failed(std::string_view lang) {
    return localized_error(lang, 500, kUpdateFailed);
}

ApiReply create_mail_workflow(const AppState& state, const ApiRequest& request,
                              const std::function<SysTime()>& now) {
    auto context = workflow_request_context(state, request, true);
    if (!context) return std::move(context.error());
    auto input =
        validate_workflow_body(mail_workflows_writes_body_object(request), false, request.lang);
    if (!input) return api_error_with_status(400, input.error());
    auto checked = check_workflow_references(*context, request.lang, *input, std::nullopt);
    if (!checked) return std::move(checked.error());

    std::int64_t priority = 0;
    if (input->priority) {
        priority = *input->priority;
    } else {
        auto fallback = default_priority(*context);
        if (!fallback) return std::move(fallback.error());
        priority = *fallback;
    }

    const std::string time = format_rfc3339_millis(now());
    nlohmann::json row;
    row["organization_id"] = context->organization_id;
    row["team_id"] = context->team_id;
    row["name"] = *input->name;
    row["enabled"] = input->enabled.value_or(true);
    row["priority"] = priority;
    row["label_keys"] = *input->label_keys;
    put_fixed_columns(row);
    row["assignee_profile_id"] = *input->assignee_profile_id;
    row["notify_via"] = input->notify_via.value_or("auto");
    row["created_at"] = time;
    row["updated_at"] = time;
    row["created_by"] = context->profile_id;
    row["updated_by"] = context->profile_id;
    auto inserted = insert_returning(*context, kWorkflows, row);
    if (!inserted) return map_workflow_write_error(request.lang, std::move(inserted.error()));
    if (inserted->empty()) return workflow_create_failed(request.lang);
    const nlohmann::json& stored = inserted->front();
    const std::string id = writes_text_or_empty(stored, "id");

    const std::vector<std::string> channels =
        input->webhook_channel_ids.value_or(std::vector<std::string>());
    if (!channels.empty()) {
        auto saved = save_workflow_webhook_targets(*context, request.lang, id, channels);
        if (!saved) {
            // A half-made workflow would refuse the user's retry as a duplicate name.
            GatewayQuery target;
            target.query_filter("id", "eq", id).query_filter("team_id", "eq", context->team_id);
            (void)delete_or_reply(*context, kWorkflows, target);
            return std::move(saved.error());
        }
    }

    nlohmann::json changes = {{"name", json_member(stored, "name")},
                              {"labelKeys", json_member(stored, "label_keys")},
                              {"assigneeProfileId", json_member(stored, "assignee_profile_id")}};
    if (!channels.empty()) changes["webhookChannelIds"] = channels;
    write_audit_log(*context, "mail_workflow.create", kResourceType, id, changes);

    nlohmann::json workflow = mail_workflow_item(stored);
    workflow["webhookChannelIds"] = channels;
    return ApiReply::json({{"workflow", std::move(workflow)}}, 201);
}

ApiReply update_mail_workflow(const AppState& state, const ApiRequest& request, std::string_view id,
                              const std::function<SysTime()>& now) {
    auto context = workflow_request_context(state, request, true);
    if (!context) return std::move(context.error());
    if (auto refusal = path_id_refusal(request, id)) return std::move(*refusal);
    auto input =
        validate_workflow_body(mail_workflows_writes_body_object(request), true, request.lang);
    if (!input) return api_error_with_status(400, input.error());
    if (input->has_no_field()) return localized_error(request.lang, 400, kNothingToUpdate);
    auto existing = load_mail_workflow(*context, id);
    if (!existing) return std::move(existing.error());
    if (!*existing) return localized_error(request.lang, 404, kWorkflowNotFound);
    const std::string workflow_id(id);
    auto checked = check_workflow_references(*context, request.lang, *input, workflow_id);
    if (!checked) return std::move(checked.error());

    nlohmann::json patch;
    patch["updated_at"] = format_rfc3339_millis(now());
    patch["updated_by"] = context->profile_id;
    put_fixed_columns(patch);
    put_input_columns(patch, *input);
    GatewayQuery target;
    target.query_filter("id", "eq", id).query_filter("team_id", "eq", context->team_id);
    auto updated =
        gateway_write(*context->tables, context->access_token, "PATCH", kWorkflows, target, patch);
    if (!updated) return map_workflow_write_error(request.lang, std::move(updated.error()));
    if (updated->empty()) return workflow_update_failed(request.lang);

    std::vector<std::string> channels;
    if (input->webhook_channel_ids) {
        auto saved =
            save_workflow_webhook_targets(*context, request.lang, id, *input->webhook_channel_ids);
        if (!saved) return std::move(saved.error());
        channels = *input->webhook_channel_ids;
    } else {
        auto linked = load_workflow_channel_ids(*context, id);
        if (!linked) return std::move(linked.error());
        channels = std::move(*linked);
    }

    nlohmann::json changes = patch;
    if (input->webhook_channel_ids) changes["webhookChannelIds"] = channels;
    write_audit_log(*context, "mail_workflow.update", kResourceType, id, changes);

    nlohmann::json workflow = mail_workflow_item(updated->front());
    workflow["webhookChannelIds"] = std::move(channels);
    return ApiReply::json({{"workflow", std::move(workflow)}});
}

ApiReply delete_mail_workflow(const AppState& state, const ApiRequest& request, std::string_view id) {
    auto context = workflow_request_context(state, request, true);
    if (!context) return std::move(context.error());
    if (auto refusal = path_id_refusal(request, id)) return std::move(*refusal);
    auto existing = load_mail_workflow(*context, id);
    if (!existing) return std::move(existing.error());
    if (!*existing) return localized_error(request.lang, 404, kWorkflowNotFound);

    GatewayQuery pending;
    pending.query_param("select", "id")
        .query_filter("workflow_id", "eq", id)
        .query_filter("run_type", "eq", "assignment")
        .query_filter("status", "eq", "pending");
    auto run = select_one_or_reply(*context, "mail_workflow_runs", pending);
    if (!run) return std::move(run.error());
    if (*run) return localized_error(request.lang, 409, kPendingRuns);

    GatewayQuery target;
    target.query_filter("id", "eq", id).query_filter("team_id", "eq", context->team_id);
    auto deleted = delete_or_reply(*context, kWorkflows, target);
    if (!deleted) return std::move(deleted.error());
    write_audit_log(*context, "mail_workflow.delete", kResourceType, id,
                    {{"name", json_member(**existing, "name")}});
    return ApiReply::json({{"ok", true}});
}

ApiResult<> save_workflow_webhook_targets(const RequestContext& context, std::string_view lang,
                                          std::string_view workflow_id,
                                          const std::vector<std::string>& channel_ids) {
    auto accepted = check_webhook_channels(context, std::string(workflow_id), channel_ids);
    if (!accepted) return refuse(std::move(accepted.error()));
    if (!*accepted) return refuse(workflow_channels_refused(lang));
    const std::vector<std::string>& current = **accepted;
    auto listed = [](const std::vector<std::string>& ids, const std::string& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    std::vector<std::string> added;
    for (const std::string& id : channel_ids)
        if (!listed(current, id)) added.push_back(id);
    std::vector<std::string> removed;
    for (const std::string& id : current)
        if (!listed(channel_ids, id) && !listed(removed, id)) removed.push_back(id);

    if (!added.empty()) {
        auto inserted =
            insert_returning(context, kTargets, webhook_target_rows(workflow_id, added, context));
        if (!inserted) return refuse(map_gateway_error(std::move(inserted.error())));
    }
    if (!removed.empty()) {
        GatewayQuery gone;
        gone.query_filter("workflow_id", "eq", workflow_id)
            .query_filter("team_id", "eq", context.team_id)
            .query_in_strings("channel_id", removed);
        auto deleted = delete_or_reply(context, kTargets, gone);
        if (!deleted) return refuse(std::move(deleted.error()));
    }
    return {};
}

ApiResult<> rewrite_workflow_label_keys(const nlohmann::json& row, std::string_view team_id,
                                        const RequestContext& context, std::string_view time_text) {
    GatewayQuery target;
    target.query_filter("id", "eq", writes_text_or_empty(row, "id"))
        .query_filter("team_id", "eq", team_id);
    auto written = update_or_reply(context, kWorkflows, target,
                                   {{"label_keys", json_member(row, "label_keys")},
                                    {"updated_at", time_text}});
    if (!written) return refuse(std::move(written.error()));
    return {};
}

std::vector<ParallelJob<void>> label_key_rewrite_tasks(const std::vector<nlohmann::json>& rows,
                                                       const std::vector<std::size_t>& indices,
                                                       std::string_view team_id,
                                                       const RequestContext& context,
                                                       std::string_view time_text) {
    std::vector<ParallelJob<void>> tasks;
    tasks.reserve(indices.size());
    for (const std::size_t index : indices) {
        tasks.emplace_back([&rows, index, team = std::string(team_id), &context,
                            time = std::string(time_text)]() -> ApiResult<> {
            return rewrite_workflow_label_keys(rows.at(index), team, context, time);
        });
    }
    return tasks;
}

}  // namespace corvane

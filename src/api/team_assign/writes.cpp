/*
 * Carries out the create, update and delete of a team's assign rules through gateway calls. Each
 * handler obtains its context from assign_rule_admin_context, and the context's team_id then
 * limits the rule queries to the caller's team. Create and update read the body, run their checks
 * and only then write: first the rule row, then its channel links, since a link needs the rule's
 * id. The gateway calls are separate, so a create whose links fail deletes its new row again. Both
 * end in rule_reply, which builds the page form.
 */
#include "api/team_assign/writes.h"

#include <algorithm>

#include "api/mail_workflows/validation.h"
#include "api/team_assign/rules.h"
#include "api/team_assign/validation.h"
#include "api/team_assign/webhook_targets.h"
#include "base/json_fields.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::string_view kWritesRules = "team_work_assign_rules";
constexpr std::string_view kWritesNotFound = "规则不存在";
constexpr std::string_view kWritesNameTaken = "同名规则已存在";

// Update and delete test the id with this before they ask for a context, so a malformed id is
// answered 404 whatever the caller's role.
bool writes_valid_id(std::string_view id) { return id.size() == 36 && is_uuid(id); }

nlohmann::json team_assign_writes_body_object(const ApiRequest& request) {
    // With exceptions off, a parse failure gives a discarded value, which is not an object, so
    // broken JSON, an array or a bare text all read as {}: a create then fails on the missing
    // name.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    return body.is_object() ? body : nlohmann::json::object();
}

std::vector<std::string> writes_texts_of(const nlohmann::json& value) {
    std::vector<std::string> texts;
    if (!value.is_array()) return texts;
    for (const nlohmann::json& element : value)
        if (element.is_string()) texts.push_back(element.get<std::string>());
    return texts;
}

std::size_t array_size(const nlohmann::json& value) { return value.is_array() ? value.size() : 0; }

// The page form of the written row with the links read again; when only that read fails, the
// ids just written stand in for them.
ApiReply rule_reply(const RequestContext& context, const nlohmann::json& row, std::string_view id,
                    const std::optional<std::vector<std::string>>& written) {
    auto targets = load_assign_rule_webhook_targets(context);
    if (!targets) {
        // An update that left the channels alone has no ids to stand in, so the read's error is
        // answered although the row has been written.
        if (!written) return std::move(targets.error());
        RuleTargets fallback;
        fallback[std::string(id)] = *written;
        return ApiReply::json({{"rule", team_assign_rule_json(row, fallback)}});
    }
    return ApiReply::json({{"rule", team_assign_rule_json(row, *targets)}});
}

}  // namespace

ApiResult<RequestContext> assign_rule_admin_context(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return refuse(std::move(context.error()));
    // Personal spaces are refused before the role test, so they hear 400 and not 403 whatever the
    // role.
    if (context->is_personal) return refuse(api_error_with_status(400, "个人空间没有自动指派规则"));
    if (context->role != "team_admin") return refuse(api_error_with_status(403, "只有团队管理者可以执行这个操作"));
    return context;
}

ApiReply create_team_assign_rule(const AppState& state, const ApiRequest& request) {
    auto context = assign_rule_admin_context(state);
    if (!context) return std::move(context.error());
    auto input =
        read_assign_rule_body(team_assign_writes_body_object(request), AssignRuleBodyMode::create);
    if (!input) return std::move(input.error());
    // The empty list says that no app is on the rule yet, so only enabled scenes of the space
    // pass.
    if (auto checked = check_assign_rule_apps_and_labels(*context, *input, {}); !checked)
        return std::move(checked.error());
    const std::vector<std::string> channels = input->webhook_channel_ids.value_or(std::vector<std::string>());
    if (auto checked = check_assign_rule_webhook_channels(*context, channels, {}); !checked)
        return std::move(checked.error());
    // Create mode has refused a body without name or assignee, so both optionals hold values from
    // here on.
    auto active = find_active_team_member(*context, *input->assignee_profile_id);
    if (!active) return std::move(active.error());
    if (!*active) return api_error_with_status(400, "负责人必须是在职成员");
    auto taken = assign_rule_name_taken(*context, *input->name, std::nullopt);
    if (!taken) return std::move(taken.error());
    if (*taken) return api_error_with_status(409, kWritesNameTaken);

    std::int64_t priority = 10;
    if (input->priority) {
        priority = *input->priority;
    } else {
        GatewayQuery query;
        query.query_param("select", "priority").query_filter("team_id", "eq", context->team_id).query_param_number("limit", 200);
        auto rows = select_or_reply(*context, kWritesRules, query);
        if (!rows) return std::move(rows.error());
        // A new rule goes behind the highest priority read, in steps of 10: 30 gives 40, while
        // 99995 gives 100000. Comparing before adding also keeps a huge stored value from
        // overflowing; without any whole number the 10 stays.
        if (auto highest = highest_assign_rule_priority(*rows))
            priority = *highest >= 100000 - 10 ? 100000 : *highest + 10;
    }
    const nlohmann::json row = {{"organization_id", context->organization_id},
                                {"team_id", context->team_id},
                                {"name", *input->name},
                                {"enabled", input->enabled.value_or(true)},
                                {"priority", priority},
                                {"app_ids", input->app_ids.value_or(std::vector<std::string>())},
                                {"label_keys", input->label_keys.value_or(std::vector<std::string>())},
                                {"assignee_profile_id", *input->assignee_profile_id},
                                {"created_by", context->profile_id},
                                {"updated_by", context->profile_id}};
    auto inserted = insert_returning(*context, kWritesRules, row);
    if (!inserted) {
        // A rule of the same name may have been stored after the check above. The raw error still
        // shows this, so it is tested before map_gateway_error consumes it.
        if (is_duplicate_key_error(inserted.error()))
            return api_error_with_status(409, kWritesNameTaken);
        return map_gateway_error(std::move(inserted.error()));
    }
    if (inserted->empty()) return api_error_with_status(500, "创建失败");
    const nlohmann::json& stored = inserted->front();
    const std::string id = json_text(json_member(stored, "id")).value_or("");
    // The previous links are empty because the rule is new, so a failed insert has nothing to put
    // back and the rule itself is removed below.
    if (auto linked = replace_assign_rule_webhook_targets(*context, id, channels, {}); !linked) {
        // Without this the user's retry would be refused as a duplicate name.
        GatewayQuery target;
        target.query_filter("id", "eq", id).query_filter("team_id", "eq", context->team_id);
        (void)delete_or_reply(*context, kWritesRules, target);
        return std::move(linked.error());
    }
    return rule_reply(*context, stored, id, channels);
}

ApiReply update_team_assign_rule(const AppState& state, const ApiRequest& request, std::string_view id,
                                 const std::function<SysTime()>& now) {
    if (!writes_valid_id(id)) return api_error_with_status(404, kWritesNotFound);
    auto context = assign_rule_admin_context(state);
    if (!context) return std::move(context.error());
    auto input =
        read_assign_rule_body(team_assign_writes_body_object(request), AssignRuleBodyMode::update);
    if (!input) return std::move(input.error());
    GatewayQuery lookup;
    lookup.query_param("select", kAssignRuleColumns).query_filter("id", "eq", id).query_filter("team_id", "eq", context->team_id);
    auto loaded = select_one_or_reply(*context, kWritesRules, lookup);
    if (!loaded) return std::move(loaded.error());
    if (!*loaded) return api_error_with_status(404, kWritesNotFound);
    const nlohmann::json& rule = **loaded;

    nlohmann::json patch = nlohmann::json::object();
    const std::string rule_id(id);
    if (input->name) {
        // Passing the rule's own id keeps a body that repeats the current name from being refused.
        auto taken = assign_rule_name_taken(*context, *input->name, rule_id);
        if (!taken) return std::move(taken.error());
        if (*taken) return api_error_with_status(409, kWritesNameTaken);
        patch["name"] = *input->name;
    }
    if (input->enabled) patch["enabled"] = *input->enabled;
    // App ids already on the rule pass even when their scene is no longer enabled, so sending the
    // old list again is accepted.
    if (auto checked = check_assign_rule_apps_and_labels(
            *context, *input, writes_texts_of(json_member(rule, "app_ids")));
        !checked)
        return std::move(checked.error());
    // Counts what the rule will hold after the patch: a rule with 2 apps and no labels is refused
    // for appIds [] alone, but passes if the same body names a label.
    const std::size_t apps = input->app_ids ? input->app_ids->size() : array_size(json_member(rule, "app_ids"));
    const std::size_t labels = input->label_keys ? input->label_keys->size() : array_size(json_member(rule, "label_keys"));
    if (apps == 0 && labels == 0) return api_error_with_status(400, "至少选择 1 类邮件（分类或插件）");
    if (input->app_ids) patch["app_ids"] = *input->app_ids;
    if (input->label_keys) patch["label_keys"] = *input->label_keys;
    if (input->priority) patch["priority"] = *input->priority;
    if (input->assignee_profile_id) {
        // The member is checked only when it changes, so a rule whose assignee has left the team
        // can still be renamed with the same id in the body.
        if (json_member(rule, "assignee_profile_id") != *input->assignee_profile_id) {
            auto active = find_active_team_member(*context, *input->assignee_profile_id);
            if (!active) return std::move(active.error());
            if (!*active) return api_error_with_status(400, "负责人必须是在职成员");
        }
        patch["assignee_profile_id"] = *input->assignee_profile_id;
    }
    // Must precede the updated_by and updated_at entries, after which the patch is never empty.
    // Channel ids alone are enough to go on.
    if (!input->webhook_channel_ids && patch.empty()) return api_error_with_status(400, "没有可更新的字段");
    std::vector<std::string> previous;
    if (input->webhook_channel_ids) {
        // Read before any write: the old links decide which disabled channels may stay and are
        // what a failed replacement puts back.
        auto targets = load_assign_rule_webhook_targets(*context);
        if (!targets) return std::move(targets.error());
        if (const auto found = targets->find(rule_id); found != targets->end()) previous = found->second;
        if (auto checked = check_assign_rule_webhook_channels(*context, *input->webhook_channel_ids, previous); !checked)
            return std::move(checked.error());
    }
    patch["updated_by"] = context->profile_id;
    patch["updated_at"] = format_rfc3339_millis(now());
    GatewayQuery target;
    target.query_filter("id", "eq", id).query_filter("team_id", "eq", context->team_id);
    // Runs even when only channels change, which stamps the rule and yields the row for the reply.
    auto updated = update_or_reply(*context, kWritesRules, target, patch);
    if (!updated) return std::move(updated.error());
    // The lookup found the rule, so no row here means it went away in between.
    if (updated->empty()) return api_error_with_status(404, kWritesNotFound);
    if (input->webhook_channel_ids) {
        if (auto linked = replace_assign_rule_webhook_targets(*context, id, *input->webhook_channel_ids, previous); !linked)
            return std::move(linked.error());
    }
    return rule_reply(*context, updated->front(), id, input->webhook_channel_ids);
}

ApiReply delete_team_assign_rule(const AppState& state, std::string_view id) {
    if (!writes_valid_id(id)) return api_error_with_status(404, kWritesNotFound);
    auto context = assign_rule_admin_context(state);
    if (!context) return std::move(context.error());
    GatewayQuery target;
    target.query_filter("id", "eq", id).query_filter("team_id", "eq", context->team_id);
    auto deleted = delete_or_reply(*context, kWritesRules, target);
    if (!deleted) return std::move(deleted.error());
    // Success does not depend on a row having matched, so deleting the same rule twice answers
    // alike.
    return ApiReply::json({{"success", true}});
}

}  // namespace corvane

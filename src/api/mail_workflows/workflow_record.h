// A mail workflow: a team's routing rule for mail the AI has already sorted, kept as a row of the
// gateway table "mail_workflows" with its webhook links in "mail_workflow_webhook_targets". What
// every "mail-workflows" handler shares: the guard it runs first, the page form of a row, the
// loaders (every read filtered by the context's team, so a workflow is only seen from its own
// space) and the pair-valued error. Loaders and the guard block: call them from the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/feedback/texts.h"
#include "api/http.h"
#include "api/labels/catalogue.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

struct AppState;

// The columns every workflow read selects.
inline constexpr std::string_view kMailWorkflowColumns =
    "id,organization_id,team_id,name,enabled,priority,label_keys,only_action,min_importance,"
    "urgent_fyi_action,assignee_profile_id,notify_via,created_at,updated_at";

// Refusals several workflow routes share.
inline const LocalizedText kWorkflowNotFound{"工作流不存在", "Workflow not found"};
inline const LocalizedText kAssigneeNotActive{"负责人必须是在职成员", "The assignee must be an active member"};

// Workflow id to its channel ids, in link order. A workflow without links has no entry.
using WorkflowTargets = std::unordered_map<std::string, std::vector<std::string>>;

// The guard, in this order: the request context (a 401 keeps its status and code and reads
// "登录已失效或账户不存在" / "Your session has expired or the organization no longer exists";
// other failures unchanged), the organization's "workflow" app through the procedure
// "organization_app_enabled" (on only for the JSON value true, also inside a one-element array or
// under the key "organization_app_enabled"; else 403 with the app text), then, when
// `admin_required`, the role "team_admin" (403 "只有管理员能修改工作流" / "Only admins can modify
// workflows").
ApiResult<RequestContext> workflow_request_context(const AppState& state, const ApiRequest& request,
                                                   bool admin_required);

// The page form of a row, every key present: id, organizationId, teamId, name, enabled,
// priority, assigneeProfileId, createdAt, updatedAt copied (null when missing); labelKeys the
// truthy elements of label_keys; notifyVia one of the five methods, else "auto".
nlohmann::json mail_workflow_item(const nlohmann::json& row);

// The workflow `id` of the context's team, or none.
ApiResult<std::optional<nlohmann::json>> load_mail_workflow(const RequestContext& context,
                                                            std::string_view id);

// The team's workflows by priority, then creation time; at most 200.
ApiResult<std::vector<nlohmann::json>> load_team_workflows(const RequestContext& context);

// Every link of the team, oldest first, at most 1000 rows; rows whose workflow_id or channel_id
// is not text are skipped.
ApiResult<WorkflowTargets> load_workflow_webhook_targets(const RequestContext& context);

// The channel ids of one workflow of the team, oldest link first. Read on their own, since the
// team-wide map stops at 1000 rows and a team may hold more.
ApiResult<std::vector<std::string>> load_workflow_channel_ids(const RequestContext& context,
                                                              std::string_view workflow_id);

// An error whose message is the pair's half for the page's language; a status outside 100..999
// becomes 500.
ApiError localized_error(std::string_view lang, int status, const LocalizedText& pair);

// For the suggestion's fingerprint: each group in input order as (name, [name, [texts sorted by
// UTF-16 code units]]).
std::vector<std::pair<std::string, nlohmann::json>> group_fingerprint_entries(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& groups);

// Each label's key to its parent's key (none for a top-level label); a later duplicate key
// replaces an earlier one.
std::unordered_map<std::string, std::optional<std::string>> index_labels_by_key(
    const std::vector<EmailLabel>& labels);

// The mail row's sender_name trimmed when it is non-empty text after trimming; else its
// sender_address as stored when that is text; else the empty text.
std::string sender_display_name(const nlohmann::json& row);

}  // namespace corvane

// The organization's chat apps (Feishu, DingTalk, WeCom), through which the platform sends members
// direct messages: the four tenant/im-apps routes for account admins, and the readers other
// handlers use to tell which chat platforms are ready. The platform keeps the secrets; nothing
// here selects, returns or logs one. Blocking (gateway calls): call on the blocking pool.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The chat platforms, in the order of every list and map of chat apps.
inline constexpr std::array<std::string_view, 3> IM_PROVIDERS{"feishu", "dingtalk", "wecom"};

// One row of `organization_im_apps` as the gateway sends it (the columns of `kImAppColumns`).
using OrgImApp = nlohmann::json;

inline constexpr const char* kImAppColumns =
    "provider,enabled,app_key,agent_id,secret_hint,last_tested_at,last_test_error";

// Whether the text is one of `IM_PROVIDERS`, exactly.
bool is_im_provider(std::string_view text);

// The organization's app rows (at most 10, the gateway's order), or the mapped gateway error.
ApiResult<std::vector<OrgImApp>> list_org_im_apps(const RequestContext& context);

// {"feishu"|"dingtalk"|"wecom": {"configured", "enabled"}} from the first row of each provider;
// "enabled" only for the JSON value true.
nlohmann::json enabled_im_providers(const std::vector<OrgImApp>& rows);

// The page form of a provider's app: provider, configured, enabled, appKey, agentId, secretHint
// (texts, "" when of another type), lastTestedAt and lastTestError (as stored, null when absent).
nlohmann::json im_app_to_json(std::string_view provider, const OrgImApp* row);

// The page form of the provider's stored row, read again, or the mapped gateway error.
ApiResult<nlohmann::json> reload_im_app(const RequestContext& context, std::string_view provider);

// GET tenant/im-apps: {"apps": the three page forms}.
ApiReply list_im_apps(const AppState& state);
// PUT tenant/im-apps: saved through "desktop-im-app"; {"app", "accountsCleared"}.
ApiReply save_im_app(const AppState& state, const ApiRequest& request);
// POST tenant/im-apps {"action": "test", "provider"}: {"ok": true, "app"}, or after a failed test
// {"error", "app"} with the function's status.
ApiReply test_im_app(const AppState& state, const ApiRequest& request);
// DELETE tenant/im-apps?provider=: {"success": true}, also when there was no row.
ApiReply delete_im_app(const AppState& state, const ApiRequest& request);

}  // namespace corvane

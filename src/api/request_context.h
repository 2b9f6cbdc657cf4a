// Who a gateway-backed request acts for and where: the signed-in user, the active space, the
// user's role there, a valid access token and the data-table client. Built fresh for every
// request and dropped when the handler returns, so a space switch or a sign-out made by one
// request is seen by the next without any cache to invalidate.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/api_result.h"
#include "app_state.h"

namespace corvane {

class TableClient;

struct RequestContext {
    // Sent as the bearer token of every gateway call made with this context.
    std::string access_token;
    std::string profile_id;
    // The organization (tenant) that owns the active space.
    std::string organization_id;
    // The active space: a team id, or the personal space's id.
    std::string team_id;
    // The user record's name when not empty, else its e-mail, else "我".
    std::string display_name;
    // "team_admin", "member", or anything else (read-only); "viewer" when the space has none.
    std::string role;
    // "我的" for a personal space, else the team's name from the shell data (may be empty).
    std::string space_name;
    // "general" when the space carries none.
    std::string team_type;
    // The user's role in the organization ("owner", "admin" …), empty when unknown.
    std::string tenant_role;
    std::optional<std::string> email;
    bool is_personal = false;
    // Shared with `AppState`; safe to use from several threads.
    std::shared_ptr<TableClient> tables;
};

// Builds the context: 503 "没有配置网关：…" without a configured gateway; the session's failures
// unchanged (401 "请先登录" with code "login_required", or 502 "连不上 corvane 服务，请检查网络后重试"
// after logging "[SESSION] …"); the active space's failures unchanged (403 "这个账号还没有能进的空间：…"
// when the account has no space at all). May refresh the session's tokens and fetch and cache the
// shell data; changes nothing else. Blocking: call it on the blocking pool.
ApiResult<RequestContext> gateway_request_context(const AppState& state);

}  // namespace corvane

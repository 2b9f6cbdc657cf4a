// Who a gateway-backed request acts for and where: the signed-in user's live access token, the
// active space and the user's standing in it, and the shared data-table client. One per request,
// built fresh at its start and dropped when the handler returns; every text is an owned copy.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "base/api_error.h"
#include "base/api_result.h"
#include "gateway/query.h"
#include "gateway/table_client.h"

namespace corvane {

struct AppState;

struct RequestContext {
    std::string access_token;     // the bearer token of every gateway call made with this context
    std::string profile_id;       // the signed-in user's profile
    std::string organization_id;  // the organization (tenant) owning the active space
    std::string team_id;          // the active space: a team, or the personal space
    std::string display_name;     // the user's name, else e-mail, else "我"
    std::string role;             // "team_admin", "member", anything else is read-only
    std::string space_name;       // "我的" for the personal space, else the team's name
    std::string team_type;        // "general" when the space has none
    std::string tenant_role;      // the user's role in the organization, or empty
    std::optional<std::string> email;
    bool is_personal = false;
    std::shared_ptr<TableClient> tables;
};

// Builds the context: 503 "没有配置网关：…" without a configured gateway; the session's failures
// unchanged (401 "请先登录" with code "login_required", or 502 "连不上 corvane 服务，请检查网络后重试"
// after logging "[SESSION] …"); the active space's failures unchanged (403 "这个账号还没有能进的空间：…"
// when the account has no space at all). May refresh the session's tokens and fetch and cache the
// shell data; changes nothing else. Blocking: call it on the blocking pool.
// It is defined with the local API's request frame (api/request_context.cpp), which resolves the
// active space; the mail layer reaches it through this declaration alone.
ApiResult<RequestContext> gateway_request_context(const AppState& state);

// The two filters that confine a query to the context's space, in this order:
// "organization_id.eq" the organization, then "team_id.eq" the space. Handlers add their own keys
// after these.
GatewayQuery scope_filter(const RequestContext& context);

// Calls of the request layer with the context's token and data-table client. Every failure but
// that of `insert_returning` is answered as the error reply of `map_gateway_error` (logged there);
// `insert_returning` leaves the gateway failure to its caller, who may want to tell a duplicate
// key from other failures.
tl::expected<std::optional<nlohmann::json>, ApiError> select_one_or_reply(
    const RequestContext& context, std::string_view table, const GatewayQuery& query);
tl::expected<std::vector<nlohmann::json>, ApiError> select_or_reply(
    const RequestContext& context, std::string_view table, const GatewayQuery& query);
tl::expected<nlohmann::json, ApiError> rpc_or_reply(const RequestContext& context,
                                                    std::string_view function,
                                                    const nlohmann::json& body);
// POST with an empty query and Prefer "return=representation": one row or an array of rows.
GatewayResult<std::vector<nlohmann::json>> insert_returning(const RequestContext& context,
                                                            std::string_view table,
                                                            const nlohmann::json& body);
// PATCH with the query, Prefer "return=representation": the changed rows.
tl::expected<std::vector<nlohmann::json>, ApiError> update_or_reply(const RequestContext& context,
                                                                    std::string_view table,
                                                                    const GatewayQuery& query,
                                                                    const nlohmann::json& body);
// DELETE with the query and no body, Prefer "return=representation": the deleted rows.
tl::expected<std::vector<nlohmann::json>, ApiError> delete_or_reply(const RequestContext& context,
                                                                    std::string_view table,
                                                                    const GatewayQuery& query);
// DELETE with the query and no body, Prefer "return=minimal"; the answer body is discarded.
tl::expected<void, ApiError> gateway_delete_minimal(const RequestContext& context,
                                                    std::string_view table,
                                                    const GatewayQuery& query);

// `gateway_select_in_chunks` with the context's client and token; a failure is the reply of
// `map_gateway_error` (logged there).
tl::expected<std::vector<nlohmann::json>, ApiError> gateway_get_by_ids(
    const RequestContext& context, std::string_view table, std::string_view column,
    std::span<const std::string> ids, const GatewayQuery& base_query);

}  // namespace corvane

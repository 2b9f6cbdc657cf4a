/*
 * Assembles what handlers need from the application state: a request context from a valid token
 * and the active space, stopping at the first failure, and a mail context that carries a function
 * for building such request contexts on demand.
 */
#include "gateway/request_context.h"

#include "core/app_state.h"

#include "api/shell/shell_cache.h"
#include "gateway/token_refresh.h"

namespace corvane {

ApiResult<RequestContext> gateway_request_context(const AppState& state) {
    // Checked first, so without a gateway no token is refreshed and no space resolved.
    if (!state.access.gateway || !state.access.tables)
        return refuse(api_error_with_status(503, kGatewayMissingText));
    // Comes before the space, so a session failure is the one reported when both would fail.
    auto token = valid_access_token(state.access);
    if (!token) return refuse(std::move(token.error()));
    auto space = resolve_active_space(state);
    if (!space) return refuse(std::move(space.error()));

    RequestContext context;
    context.access_token = std::move(*token);
    context.profile_id = std::move(space->profile_id);
    context.organization_id = std::move(space->organization_id);
    context.team_id = std::move(space->team_id);
    context.display_name = std::move(space->display_name);
    context.role = std::move(space->role);
    context.space_name = std::move(space->space_name);
    context.team_type = std::move(space->team_type);
    context.tenant_role = std::move(space->tenant_role);
    context.email = std::move(space->email);
    context.is_personal = space->is_personal;
    context.tables = state.access.tables;
    return context;
}

MailContext mail_context(const AppState& state) {
    MailContext context;
    context.shell = state.shell;
    context.db_path = state.db_path;
    context.session = state.access.session;
    context.mail_accounts = state.mail_accounts;
    context.sync_wake = state.sync_wake;
    context.process_wake = state.process_wake;
    context.blocking_pool = state.blocking_pool;
    // Captures the state by value, so the function may outlive the caller's reference; each call
    // checks the token and space anew.
    context.request_context = [state] { return gateway_request_context(state); };
    return context;
}

}  // namespace corvane

#include "api/router.h"

#include "api/emails/email_visibility.h"
#include "gateway/request_context.h"
#include "gateway/page_language.h"
#include "api/role_gate.h"
#include "api/routes.h"

namespace corvane {

namespace {

// The gate works on locally cached data; the gateway checks roles again on its side.
ApiResult<> role_pre_check(const AppState& state, const ApiRequest& request) {
    const RouteGate gate = route_gate(request.method, request.segments);
    if (gate == RouteGate::none) return {};
    auto context = gateway_request_context(state);
    if (!context) return refuse(std::move(context.error()));
    return require_team_role(*context, gate == RouteGate::managers_only);
}

// Every request on "emails/<id>/…" asks whether the mail may be shown. The second segment is
// either a literal of some route ("deleted", "batch-state") or a mail id; only a UUID can name a
// gateway mail, so any other id goes unexamined to the handler, which answers for it itself
// without sending it to the gateway.
ApiResult<> mail_check(const AppState& state, const ApiRequest& request) {
    const auto& segments = request.segments;
    if (segments.size() < 2 || segments[0] != "emails") return {};
    auto context = gateway_request_context(state);
    if (!context) return refuse(std::move(context.error()));
    const std::string& id = segments[1];
    if (is_literal_route_segment("emails", 1, id)) return {};
    return require_email_visible(*context, id);
}

}  // namespace

ApiReply api_dispatch(const AppState& state, const ApiRequest& request) {
    // What the gateway writes for this request is read by the person on this page.
    const PageLanguageScope language(request.lang);
    if (auto gated = role_pre_check(state, request); !gated) return std::move(gated.error());
    if (auto visible = mail_check(state, request); !visible) return std::move(visible.error());
    auto match = match_route(request.method, request.segments);
    if (!match || match->route->call == nullptr)
        return api_error_with_status(501, "桌面版暂不支持这个功能");
    return match->route->call(state, request, match->params);
}

}  // namespace corvane

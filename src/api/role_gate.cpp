#include "api/role_gate.h"

#include "gateway/request_context.h"

namespace corvane {

ApiResult<> require_role(std::string_view role, bool managers_only) {
    if (role == "team_admin") return {};
    if (!managers_only && role == "member") return {};
    return refuse(api_error_with_status(
        403, managers_only ? "只有团队管理者可以执行这个操作" : "只读权限不能执行这个操作"));
}

ApiResult<> require_team_role(const RequestContext& context, bool managers_only) {
    return require_role(context.role, managers_only);
}

RouteGate route_gate(std::string_view method, const std::vector<std::string>& segments) {
    if (method == "GET" || segments.empty()) return RouteGate::none;
    const std::size_t n = segments.size();
    const std::string_view s0 = segments[0];
    const std::string_view s1 = n >= 2 ? std::string_view(segments[1]) : std::string_view();

    // The order matters: each exception must be tried before the area rule it carves out of.
    if (method == "POST" && n == 2 &&
        ((s0 == "email-labels" && s1 == "test") || (s0 == "mailboxes" && s1 == "sync") ||
         (s0 == "inbox" && s1 == "read-all")))
        return RouteGate::none;
    if (method == "PATCH" && n == 1 && s0 == "emails") return RouteGate::none;
    // The page reads a body by POST; it is a read, open to read-only members too.
    if (method == "POST" && n == 3 && s0 == "emails" && segments[2] == "body") return RouteGate::none;
    if (n == 3 && s0 == "emails" && (segments[2] == "purge" || segments[2] == "restore"))
        return RouteGate::managers_only;
    if (method == "DELETE" && n == 2 && s0 == "emails") return RouteGate::managers_only;
    if (method == "DELETE" && n == 1 && s0 == "email-labels") return RouteGate::managers_only;
    if (n >= 2 && s0 == "ai-guidance" && s1 == "feedback-chat") return RouteGate::none;
    // The member accounts, alert channels and alert configuration refuse a non-manager with their
    // own reason; the router's generic one would hide it.
    if (s0 == "alerts" && (s1 == "accounts" || s1 == "channels" || s1 == "config")) return RouteGate::none;
    if (s0 == "alerts" || s0 == "mail-tidy" || s0 == "ai-guidance") return RouteGate::managers_only;
    if (s0 == "inbox" || s0 == "emails" || s0 == "mailboxes" || s0 == "email-labels")
        return RouteGate::members;
    return RouteGate::none;
}

}  // namespace corvane

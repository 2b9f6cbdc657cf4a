// Who may change team data: team administrators everything, members everything except the
// operations with team-wide effect, every other role nothing. The router applies the check to
// changing requests under a fixed set of areas; other areas call `require_team_role` themselves.
// The check runs on locally cached data; the gateway enforces roles again on its side.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"

namespace corvane {

struct RequestContext;

// Success for "team_admin", and for "member" unless `managers_only`; otherwise 403
// "只有团队管理者可以执行这个操作" (managers only) or "只读权限不能执行这个操作", with no code and no
// request id. Roles compare as exact, case-sensitive texts.
ApiResult<> require_team_role(const RequestContext& context, bool managers_only);

// The same decision on the role text alone.
ApiResult<> require_role(std::string_view role, bool managers_only);

enum class RouteGate { none, members, managers_only };

// The router's pre-check from the method and the first path segments after "/api/": GET is never
// gated; the mail, mailbox, label and inbox areas are gated for members, alert settings, mail
// tidy, AI guidance and the destructive mail operations for managers only, with a few named
// exceptions (the read-all, sync and label-test actions, PATCH "emails", the AI guidance
// feedback chat, and the alert member accounts, channels and configuration, whose handlers refuse
// with reasons of their own). Segments compare as exact texts.
RouteGate route_gate(std::string_view method, const std::vector<std::string>& segments);

}  // namespace corvane

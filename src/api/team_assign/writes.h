// Creating, changing and deleting a team's auto-assign rules (POST team-assign-rules, PATCH and
// DELETE team-assign-rules/{id}), team admins of a team space only. The row is written first and
// the webhook links after it; the reply is the rule's page form. Blocking: the handlers run on the
// blocking pool.
#pragma once

#include <functional>
#include <string_view>

#include "api/http.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

struct AppState;

// The gate of the three routes: the context, 400 "个人空间没有自动指派规则" in the personal space,
// 403 "只有团队管理者可以执行这个操作" for any role but "team_admin".
ApiResult<RequestContext> assign_rule_admin_context(const AppState& state);

// 200 {"rule": …}. Without a priority the team's highest plus 10 (at most 100000; 10 without
// rules). A link write that fails after the insert deletes the new row again, so a retry is not
// refused as a duplicate name.
ApiReply create_team_assign_rule(const AppState& state, const ApiRequest& request);

// 200 {"rule": …}; 404 "规则不存在" for a malformed id before anything else.
ApiReply update_team_assign_rule(const AppState& state, const ApiRequest& request, std::string_view id,
                                 const std::function<SysTime()>& now);

// 200 {"success": true}, also for a rule that does not exist.
ApiReply delete_team_assign_rule(const AppState& state, std::string_view id);

}  // namespace corvane

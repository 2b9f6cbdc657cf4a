// The people of the current team space mail can be routed to: the team's active members and the
// organization's active owners and admins (who count as members of every team here), each with
// a name, the role that decides what they may do, the collaboration-platform binding and the
// chat-app accounts through which they are reached. Only reads. Blocking: call from the blocking
// pool.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/integrations/im_apps.h"
#include "api/integrations/member_accounts.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// {"id","name","email","role","orviaBound","accounts"} of a profile row; none when its id is not
// text. name: display_name, else email (non-empty texts), else "成员"; role "member" when the
// person has none or it is null.
std::optional<nlohmann::json> team_member_item(const nlohmann::json& profile, const MemberRoleMap& roles,
                                               const std::unordered_set<std::string>& bound,
                                               const MemberAccountMap& accounts);

// The people in the order their profile rows came back; `apps` are the organization's chat-app
// rows the caller read (none: every account row counts). A read that fails answers as
// `map_gateway_error` maps it; the reads run side by side in two steps.
ApiResult<std::vector<nlohmann::json>> load_team_members_with_accounts(const RequestContext& context,
                                                                       const std::vector<OrgImApp>& apps);

}  // namespace corvane

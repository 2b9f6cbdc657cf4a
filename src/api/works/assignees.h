// GET works/assignees: the active members of the current team space, from whom a work's owner is
// chosen, each with the name the page shows, their role and whether it is the signed-in user.
// Blocking (gateway reads): call from the blocking pool.
#pragma once

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

// Name order: a member without a text name first, then the names by their bytes (code point
// order, so "Bo" before "bo" and Latin before Chinese).
bool compare_members_by_name(const nlohmann::json& a, const nlohmann::json& b);

// 200 {"members": [{"id", "name", "role", "me"}]} in name order, equal names as the gateway
// returned them; {"members": []} in the personal space without a read. At most 1000 members.
ApiReply list_work_assignees(const AppState& state);

}  // namespace corvane

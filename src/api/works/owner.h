// POST works/{id}/owner: in a team space a member claims an open unowned work, or a team admin
// gives an open work to any active member of the space. A compare-and-set on the status and the
// previous owner lets only one of two racing changes through; then the timeline event, the
// reminders planned again for the new owner, an assignment notice when someone else was named, and
// the usage event. Owner ids are used in lower case and compared ignoring ASCII case.
// Blocking: call from the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// 200 {"success": true, "unchanged", "work": the work as the page shows it}, or the refusal.
ApiReply set_work_owner(const AppState& state, std::string_view work_id, const ApiRequest& request);

// Whether `profile_id` is an active member of the context's team space; a failed read is the
// `map_gateway_error` reply.
ApiResult<bool> is_active_team_member(const RequestContext& context, std::string_view profile_id);

// Leaves the new owner a notice due at once: a `work_reminders` row with `days_before` 0 and
// `nudge_no` 0 (which the due-date planner leaves alone), keyed by the work, the owner and the
// current millisecond, so each assignment notifies anew. A failure is only logged.
void queue_assign_notice(const RequestContext& context, const nlohmann::json& work,
                         std::string_view owner_id);

}  // namespace corvane

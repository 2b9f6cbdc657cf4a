// PATCH works/{id}: the user marks a work done, dismisses it, confirms the close the works engine
// suggested, or reopens it. Who may act (in a team space the owner or a team admin), what the
// action does from the work's current status, a compare-and-set on that status, the timeline
// event, the usage event, the linked mails moved along and the reminders planned again. Once the
// work has changed there is no undo: a later failure of the event or the mail move is the reply;
// a failed re-planning is only logged. Blocking: call from the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kCloseNoteMax = 500;

// 200 {"emailsChanged", "success": true, "unchanged", "work": the work as the page shows it}, or
// the refusal ({"error"} with its status).
ApiReply apply_work_action(const AppState& state, std::string_view work_id,
                           const ApiRequest& request);

// The usage event of a status change: "work_completed" ("done", "confirm_close"),
// "work_dismissed" or "work_reopened" with work_id, app_id (of the row read before), action (the
// word for a completion, else null) and from_status.
void track_work_status_change(std::string_view action, std::string_view work_id,
                              const nlohmann::json& row, const nlohmann::json& previous_status);

// What the work handlers read of a request body: a JSON object, or an empty one for anything else.
nlohmann::json work_request_body(const ApiRequest& request);

// Posts one `work_events` row of the context's space (actor the user); the returned rows are
// dropped, a failure is the `map_gateway_error` reply.
ApiResult<> insert_work_event(const RequestContext& context, std::string_view work_id,
                              std::string_view kind, nlohmann::json detail);

// Plans the changed work's reminders again; a failure is only logged, as
// "[WORKS] 工作 <id> <change>重排提醒失败：<error>".
void replan_after_change(const AppState& state, const RequestContext& context,
                         std::string_view work_id, const nlohmann::json& changed_work,
                         std::string_view change);

}  // namespace corvane

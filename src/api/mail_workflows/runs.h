// The assignment runs of a workflow (GET "mail-workflows/{id}/runs") and the reassignment of a
// pending one (POST "mail-workflows/{id}/reassign"). Runs are made, notified and ended on the
// gateway; the program only lists them and hands a pending assignment to another active member,
// whom the gateway then notifies. Blocking: the handlers run on the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "api/http.h"
#include "base/time_text.h"

namespace corvane {

struct AppState;

// {"runs": […]} newest first: the workflow's assignment runs ("status" pending, done or
// cancelled, else every run not merged; "limit" 1..200, 50 when absent or not a number), each
// with its mail (bin excluded) and its assignee's name.
ApiReply list_mail_workflow_runs(const AppState& state, const ApiRequest& request, std::string_view id);

// {"run": …}: the run goes to the new assignee with its notice cleared, then, unless "renotify"
// is false, the gateway is asked to notify again. Only a pending assignment of the team's
// workflow changes, and only by a team admin or the run's own assignee; a run that ended between
// the checks and the write is refused and nobody is notified.
ApiReply reassign_mail_workflow_run(const AppState& state, const ApiRequest& request,
                                    std::string_view id, const std::function<SysTime()>& now);

// {"id","assigneeProfileId","status","notifiedAt"} copied from the updated row.
nlohmann::json reassigned_run_item(const nlohmann::json& row);

}  // namespace corvane

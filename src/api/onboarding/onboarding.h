// The compact onboarding progress the desktop shell shows: how many of the required first steps
// of the active space are done, and which comes next. Computed from row counts on the gateway on
// every call; nothing is stored here. Blocking: call it on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "app/app_state.h"

namespace corvane {

// Null when no request context can be built or every required step is done (in a personal space
// the completion is then recorded once as the audit action "onboarding.completed"); otherwise
// {"done": n, "total": n, "next": the first required step not done, or null}. The required steps:
// "mailbox" and "labels" in a personal space and for a team's managers (team role "team_admin",
// or organization role "owner" or "admin"); "claim" for every other team member. A count the
// gateway refuses reads as 0 (logged "[ONBOARDING] 数 {table} 失败：{}"). Never fails.
nlohmann::json check_onboarding_completed(const AppState& state);

// GET onboarding/status: {"status": {"facts": {"mailboxes": n}}}, n the space's mailboxes that are
// not pending (the count the "mailbox" step uses). The request context's error, or the mapped
// gateway error of a refused count.
ApiReply get_onboarding_status(const AppState& state);

}  // namespace corvane

// What every mail tidy request shares: the gate (only a team administrator tidies mail), the
// prerequisites of a start or a retry, and the form in which a job reaches the page.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "api/tidy/job_store.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The request's context when its role is exactly "team_admin"; the context's own failures
// unchanged; any other role 403 "只有团队管理者可以整理邮件". Blocking.
ApiResult<RequestContext> require_tidy_admin(const AppState& state);

// The organization's smart-inbox app must be on (else 403), and relabelling needs an enabled
// label in the team's catalogue (else 409); failures of either read are answered unchanged.
// Blocking (up to two gateway requests).
ApiResult<> check_tidy_prerequisites(const RequestContext& context,
                                     std::span<const std::string> steps);

// The page's view of a job, keys in byte order. The failed and changed ids (the first 500 of the
// latter) show only once the job is final; the counters leave out the two id lists the page
// never reads. `group_progress` is null or the job's group progress.
nlohmann::json tidy_job_json(const TidyJob& job,
                             const nlohmann::json& group_progress = nlohmann::json());

}  // namespace corvane

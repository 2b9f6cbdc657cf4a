// The tidy service's step of the processing round: working the team's running tidy job a few
// bounded units at a time (the refresh of its grouped mail, the round's last step, is in
// group_progress.h). A unit is one call of `run_tidy_job`: one fetch batch or wait check, one
// page of at most 15 mails, or one batch of at most 15 failed mails run again. Progress is saved
// after every unit, so a restart or a failing unit loses at most that unit.
//
// Blocking: it runs on the processing loop, one round at a time.
#pragma once

#include <vector>

#include "api/labels/catalogue.h"
#include "api/tidy/fetch_wait.h"
#include "api/tidy/job_store.h"
#include "api/tidy/phases.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

struct AppState;

// Works the active team's running job for at most four units when the signed-in profile started
// it; raises the processing wake-up signal when a unit continued, so the next round follows at
// once. Never fails: a failure is logged "[TIDY] 这一轮没跑成：{}" and the next round tries again.
void run_tidy_round(const AppState& state);
// The same with the wait step's clock given (tests).
void run_tidy_round_with_clock(const AppState& state, const TidyWaitClock& wait_clock);

// One unit of the job by its phase; the job changes in place. A unit in a step phase whose
// total is marked stale first works the total out again (an estimate that fails fails the unit).
ApiResult<TidyRunOutcome> run_tidy_job(const AppState& state, const RequestContext& context,
                                       const std::vector<EmailLabel>& labels, TidyJob& job,
                                       const TidyWaitClock& wait_clock = system_tidy_wait_clock());

}  // namespace corvane

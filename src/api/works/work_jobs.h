// The desktop's side of the gateway's worker queue (`worker_jobs`): once per processing round it
// picks the due jobs of the active space that this desktop can do, claims each with a lease of
// 900 seconds under a worker id made for the round, and hands each claimed job to the works
// kit's `runClaimedJob`, which does the work and finishes the job in the queue itself. The round
// only claims, calls and logs; it keeps no state between rounds.
//
// The desktop takes `work_claim` jobs of its own mailboxes, `work_rule` jobs at the "screen" step
// of its own mailboxes, and scene seeds (`work_rule` with payload kind "scene") whatever
// mailboxes they concern; other rule steps are left to the gateway's own workers.
//
// Blocking (gateway requests, kit calls of up to the kit's time limit): call it on the blocking
// pool. Rounds must not overlap; the processing round runs one at a time.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "base/time_text.h"
#include "gateway/request_context.h"
#include "kit/kit_engine.h"

namespace corvane {

// A claim holds the job this long; longer than one kit call may run, so a job the kit is still
// working on is never taken over by another worker.
inline constexpr std::chrono::seconds kWorkJobLease{900};
// Claim attempts per round, won or lost.
inline constexpr int kWorkJobClaimBudget = 20;

// What a round takes from outside, so tests can set the clock and the kit.
struct WorkJobsHooks {
    // The current time, read once for the due test and once per claim.
    std::function<SysTime()> now = [] { return std::chrono::system_clock::now(); };
    // Runs one claimed job: `kit_run_claimed_job` with the program's kit by default.
    std::function<KitResult(const AppState&, const RequestContext&, const nlohmann::json& job,
                            std::string_view worker_id)>
        run_job;
};

// True when `job_type` is exactly "work_rule" and `payload.kind` exactly "scene".
bool is_scene_seed_job(const nlohmann::json& job);

// One round over the usable mailboxes `mailbox_ids` (none: returns at once). Nothing happens
// while this desktop does not screen mail (`desktop_screening_on`). Every failure is logged and
// ends the round ("[工作] 后台任务这一轮没跑成：…"); a failing kit call ends the walk ("[工作] 任务 N
// 没跑成：…") and, on the job's last attempt, fails the job in the queue so that a job which always
// breaks the engine does not come back for ever. "[工作] 后台任务跑完 N 个" when any job ran.
void run_work_jobs_round(const AppState& state, const std::vector<std::string>& mailbox_ids,
                         const WorkJobsHooks& hooks = {});

}  // namespace corvane

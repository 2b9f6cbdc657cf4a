// The two steps with which a tidy job begins. The fetch step brings the scope's older INBOX mail
// that is still only on the mail servers onto this computer, one bounded batch of one mailbox per
// unit, registers it with the gateway and keeps the new mails' ids in the job's counters. The wait
// step then checks, one unit at a time, whether AI screening has reached those mails, and pauses
// the job after ten minutes in which the number still waiting did not change.
//
// When either step hands the job to a step phase (relabel, analyze, group) it marks the job's
// total stale ("totalStale"): the runner works the total out again before its next unit, so a
// failing estimate never costs the ids this unit fetched.
//
// Blocking (IMAP, the local database, gateway requests); the processing round's thread. Only the
// given in-memory job changes; the caller saves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "api/tidy/job_store.h"
#include "api/tidy/phases.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// At most this many fetched ids are kept in "fetchedIds".
inline constexpr std::size_t kTidyFetchedIdsCap = 20000;

// The wait step's clock: the time in whole seconds since 1970 and the pause after each check.
struct TidyWaitClock {
    std::function<std::int64_t()> epoch_seconds;
    std::function<void(std::chrono::milliseconds)> sleep;
};
TidyWaitClock system_tidy_wait_clock();

// One backfill batch (60 seconds at most) of the mailbox the cursor names, or the end of the
// phase when no selected mailbox is left. A mailbox that fails is logged, counted in
// "fetchFailed" and left for the next one. Fails only when the local database is unknown.
ApiResult<TidyRunOutcome> run_tidy_fetch_step(const AppState& state, const RequestContext& context,
                                              TidyJob& job);

// One check of how many fetched mails are still "pending" or "processing" ("analyzeWaiting"),
// then the clock's 500 ms pause; none left ends the phase. A gateway failure fails the unit.
ApiResult<TidyRunOutcome> run_tidy_wait_step(const RequestContext& context, TidyJob& job,
                                             const TidyWaitClock& clock = system_tidy_wait_clock());

// The fetched ids the pass over the scope cannot reach for a relabel-only job: not deleted, never
// edited by hand, not yet through their first AI pass (and untagged, for an untagged-only scope),
// counted 100 ids per request. The runner adds it to a relabel-only job's total.
ApiResult<std::uint64_t> count_unreached_fetched_mails(const RequestContext& context,
                                                       const TidyJob& job);

}  // namespace corvane

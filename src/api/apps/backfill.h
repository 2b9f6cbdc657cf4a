// The backfill that starts when a works-producing app is switched on in a space (the bills and
// trips apps, a user scene "us:…"): one seed job per target team makes the works engine walk the
// recent mail of the works backfill window, then the scene's own picked samples are claimed with
// the same run ids. It runs inside the switching request and never fails it: the first failure
// stops the backfill and is logged once. Blocking: call on the blocking pool.
#pragma once

#include <string_view>

#include "core/app_state.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// Target teams: the context's team in a team space; in the personal space every personal team
// of the organisation (after re-planning the reminders of the app's open works). Other app ids
// start nothing. `now` is the backfill's start (jobs' availability, the window's end).
void enqueue_app_backfill_jobs(const AppState& state, const RequestContext& context,
                               std::string_view app_id, SysTime now);

}  // namespace corvane

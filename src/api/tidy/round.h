// The tidy service's two steps of the processing round: working the team's running tidy job, and
// refreshing the progress of its grouped mail. Blocking: they run on the processing loop.
#pragma once

namespace corvane {

struct AppState;

// Works the active team's running tidy job for one round; does nothing while there is none.
void run_tidy_round(const AppState& state);
// Refreshes the progress of the groups the tidy job has made; does nothing while there is none.
void refresh_tidy_group_progress(const AppState& state);

}  // namespace corvane

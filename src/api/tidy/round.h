// The tidy service's step of the processing round: working the team's running tidy job (the
// refresh of its grouped mail, the round's last step, is in group_progress.h). Blocking: it runs
// on the processing loop.
#pragma once

namespace corvane {

struct AppState;

// Works the active team's running tidy job for one round; does nothing while there is none.
void run_tidy_round(const AppState& state);

}  // namespace corvane

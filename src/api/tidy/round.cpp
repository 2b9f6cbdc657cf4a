#include "api/tidy/round.h"

namespace corvane {

// No tidy job runs in the processing round yet: both steps return at once, so the round around
// them already runs in full.
void run_tidy_round(const AppState&) {}
void refresh_tidy_group_progress(const AppState&) {}

}  // namespace corvane

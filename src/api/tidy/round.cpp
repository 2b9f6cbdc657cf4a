#include "api/tidy/round.h"

namespace corvane {

// No tidy job runs in the processing round yet: the step returns at once, so the round around it
// already runs in full.
void run_tidy_round(const AppState&) {}

}  // namespace corvane

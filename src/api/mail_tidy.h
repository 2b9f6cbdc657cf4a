// What other areas need of the mail tidy jobs before the tidy area itself is here: pausing the
// running jobs when the space or the session they belong to goes away.
#pragma once

#include <string_view>

#include "app/app_state.h"

namespace corvane {

// Every running job of the local table `mail_tidy_jobs` becomes paused with `note` and the time;
// the user resumes it later. A database that cannot be opened or a failing statement is ignored.
void pause_running_tidy_jobs(const AppState& state, std::string_view note);

}  // namespace corvane

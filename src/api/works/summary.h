// GET works/summary: the dashboard's small object about the current space: the open works by due
// bucket and per app, the enabled plug-ins, the mails still waiting for their first AI judgement,
// the connected mailboxes, the user scenes' home summary lines and the open works of the enabled
// built-in life apps for the page to sum up itself. Four reads run side by side; names, plug-ins
// and summary lines are best effort. Blocking: call from the blocking pool.
#pragma once

#include <functional>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

ApiReply get_works_summary(const AppState& state, const ApiRequest& request,
                           const std::function<SysTime()>& now);

}  // namespace corvane

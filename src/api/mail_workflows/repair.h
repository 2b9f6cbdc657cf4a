// Workflows keep naming a label by its key after that label was merged into another; the merge's
// audit records lead from a vanished key to the label that took it over. The workflow list shows
// and counts the repaired keys, and the repair route writes them. Blocking: call from the
// blocking pool.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/labels/catalogue.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

struct AppState;

struct ResolvedWorkflowKeys {
    std::vector<nlohmann::json> rows;  // the rows in order, label_keys as the repair leaves them
    std::size_t changed = 0;           // rows whose list changed
};

// Each key of a row that is no longer in the catalogue follows the newest merge records (at most
// 200, read only when some key is missing) to a key that is; a key that leads nowhere, or round
// in a circle, stays. Repeats are dropped. With `apply` the changed rows are written side by side
// (label_keys and updated_at = `now`); the first failure in row order is the answer after every
// write was tried.
ApiResult<ResolvedWorkflowKeys> resolve_workflow_label_keys(const RequestContext& context,
                                                            const std::vector<EmailLabel>& catalogue,
                                                            std::vector<nlohmann::json> rows, bool apply,
                                                            SysTime now);

// POST mail-workflows/repair-label-references (team admins): {"success": true, "repaired": n}.
ApiReply repair_workflow_label_references(const AppState& state, const ApiRequest& request, SysTime (*now)());

}  // namespace corvane

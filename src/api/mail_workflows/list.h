// GET mail-workflows: the label view the labels page counts (view=labels) and the full view a
// workflow editor loads in one reply, with the raw material from which the page estimates what
// each workflow would take. Also the recent-mail read the preview shares. Only reads. Blocking:
// call from the blocking pool.
#pragma once

#include <cstdint>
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

// The look-back windows a request may choose; anything else reads as the default 30.
int workflow_window_days(double requested);

// The team's mails that are not deleted, newest first, at most 2000; with `days` above 0 only
// those received since `now` minus that many days.
ApiResult<std::vector<nlohmann::json>> load_recent_team_mails(const RequestContext& context, std::string_view select,
                                                              std::int64_t days, SysTime now);

// {"key", "parentKey"} of a catalogue label (null parent for a top-level one).
nlohmann::json catalog_entry_item(const EmailLabel& label);

// True only for the organization row's platform_orvia_enabled being the JSON value true.
bool org_orvia_enabled(const nlohmann::json& row);

ApiReply list_mail_workflows(const AppState& state, const ApiRequest& request, SysTime (*now)());

}  // namespace corvane

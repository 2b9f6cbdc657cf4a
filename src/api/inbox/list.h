// GET inbox: one page of the inbox with everything the page shows beside it (totals, facets,
// reason counts, stats, focus, mailbox health, the page's metadata), read in dependent waves of
// parallel reads so the request costs about its slowest chain. It answers whole or not at all;
// only the works of the page's mails are optional (a failed read leaves the items unfolded).
// Blocking: call from the blocking pool.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "base/database.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// True for the roles that may change mails: exactly "member" or "team_admin".
bool role_can_act(const RequestContext& context);

// 500 "收件箱查询结果不全".
ApiError inbox_results_incomplete();

// {"id", "email"} of the space's mailboxes that are not being added, in address order; a
// personal space also lists those of no team. A NULL column is a database error.
Result<std::vector<nlohmann::json>> mailbox_entries(Db& db, const RequestContext& context);

// The mails of the work map that are not among `listed`, in map order.
std::vector<std::string> missing_work_mail_ids(const std::map<std::string, std::string>& work_mails,
                                               const std::set<std::string>& listed);

ApiReply list_inbox(const AppState& state, const ApiRequest& request,
                    const std::function<SysTime()>& now);

}  // namespace corvane

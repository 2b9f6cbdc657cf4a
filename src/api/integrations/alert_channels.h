// A team's alert channels as the gateway table "mail_alert_group_channels" holds them. The rows
// are handed on exactly as the gateway sent them, the sealed push address and secret included
// and never opened here: callers must keep `encrypted_webhook_url` and `encrypted_secret` out of
// every reply, error text and log line. Blocking: call from the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// One row of "mail_alert_group_channels" in the table's own column names.
using AlertChannel = nlohmann::json;

// The current team's channels, oldest first, at most 50 (no organization filter, no role
// check); a gateway failure is the reply of `map_gateway_error`.
ApiResult<std::vector<AlertChannel>> list_team_alert_channels(const RequestContext& context);

}  // namespace corvane

// The small read of a team's name (the chain name of the inbox export's audit record).
// Blocking (gateway read).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The `teams` row of `team_id` holding only "name", or null when there is none; a failure is the
// reply of `map_gateway_error`.
ApiResult<nlohmann::json> read_team_name(const RequestContext& context, std::string_view team_id);

}  // namespace corvane

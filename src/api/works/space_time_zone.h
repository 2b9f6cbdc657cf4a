// The time zone a space's works are dated in: the `time_zone` of the space's
// `mail_workflow_settings` row, "Asia/Shanghai" without a row, a text or a known zone.
// Blocking (one gateway read).
#pragma once

#include <string>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr const char* kDefaultSpaceTimeZone = "Asia/Shanghai";

// The zone's IANA name; a failed read is the reply of `map_gateway_error`.
ApiResult<std::string> load_space_time_zone(const RequestContext& context);

}  // namespace corvane

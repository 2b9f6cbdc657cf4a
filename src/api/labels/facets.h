// The gateway's label facet count: how many mails matching any of a list of filter variants carry
// each of a list of label groups, and how many carry no label. Blocking (one procedure call).
#pragma once

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// Posts "count_inbox_label_facet_counts" with {"p_label_groups", "p_variants"} (variant objects
// and group objects as JSON arrays) and answers the reply unwrapped by `take_json_field` under
// the procedure's name ({"counts", "untagged"}); a failure is the reply of `map_gateway_error`.
ApiResult<nlohmann::json> count_label_facets(const RequestContext& context,
                                             const nlohmann::json& variants,
                                             const nlohmann::json& label_groups);

}  // namespace corvane

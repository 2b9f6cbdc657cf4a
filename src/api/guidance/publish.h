// Publishing the team's guidance draft: the content to publish is stored in the draft, the draft
// is marked as tried at the revision that store produced, the gateway's procedure swaps the
// versions, and the fresh draft receives the content that stays in draft. A failure before the
// swap puts the draft's previous content back, but only onto the row this request stored.
//
// Blocking (gateway calls): run on the blocking pool. No locks: every draft write is filtered on
// its id, status and revision.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "api/guidance/guidance.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

struct GuidancePublication {
    GuidanceContent to_publish;
    GuidanceContent to_keep;  // what the fresh draft holds once the swap succeeded
    bool looser = false;
    bool confirm_looser = false;
};

// The procedure's answer read: success only for `ok` exactly true; otherwise the block code it
// names ("not_found" when it names none). Accepts the object alone, wrapped under the
// procedure's name, or as the one element of an array.
ApiResult<void> read_publish_result(const nlohmann::json& answer);

ApiResult<void> publish_guidance_draft(const RequestContext& context, const nlohmann::json& draft_row,
                                       const GuidancePublication& publication,
                                       const std::function<SysTime()>& now);

}  // namespace corvane

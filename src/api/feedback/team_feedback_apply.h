// Applying a checked team feedback fix, strand by strand and in a fixed order: the mail's labels
// (a new label created first when asked), then the auto-assign rule, then the example in the
// guidance draft. Everything the page can mend is checked before the first write; nothing is rolled
// back afterwards, and the reply says per strand what happened so that a partial save is never
// reported as a full one. For a "mixed" fix a failing rule or guidance strand leaves the others
// applied. Blocking (gateway calls): the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/feedback/team_feedback_plan.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {


// A reply of the applier that is not an error: 200 with the outcomes, or 409 when the guidance
// example could not be added after the labels were saved.
struct TeamFeedbackReply {
    std::uint16_t status = 200;
    nlohmann::json body;
};

// `body` is the confirm's request body, of which the applier reads "labels" and "subjectHint".
ApiResult<TeamFeedbackReply> apply_team_feedback_plan(const RequestContext& context, const nlohmann::json& body,
                                                      const TeamFeedbackPlan& plan, std::string_view language,
                                                      const std::function<SysTime()>& now);


}  // namespace corvane

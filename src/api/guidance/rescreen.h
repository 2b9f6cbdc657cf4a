// Judging older mail again with the published guidance: the preview of how many of the team's
// AI-sorted, unhandled mails would go back to the screening, and the hand-back itself with the
// published items the administrator ticked. At most the 200 newest such mails per request.
//
// Blocking (gateway calls): run on the blocking pool. No state of our own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// Mails one rescreen takes at most, and alert rows read per page.
inline constexpr std::size_t kGuidanceRescreenLimit = 200;
inline constexpr std::size_t kRescreenAlertPage = 100;

struct RescreenSelection {
    std::uint64_t total = 0;           // every matching mail, counted by the gateway
    std::vector<std::string> mail_ids;  // the newest 200 of them without a mail alert
};

// The team's triaging mails the AI sorted and finished, not deleted. Without an active version
// nothing is read and the selection is empty.
ApiResult<RescreenSelection> select_rescreen_mails(const RequestContext& context, bool has_active);

// GET ai-guidance/rescreen: {total, count, alreadyCurrent, limit, activeVersionNo}.
ApiReply preview_guidance_rescreen(const AppState& state);

// POST ai-guidance/rescreen (body `confirm` true and the ticked `keys`).
ApiReply rescreen_with_guidance(const AppState& state, const ApiRequest& request);

}  // namespace corvane

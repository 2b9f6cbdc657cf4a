// The gateway's screening queue `email_ai_jobs`: one job per mail, which any client of the team
// may claim. These operations put mails into the queue or back into it and wake the processing
// round; the round that drains it is elsewhere. Blocking (gateway calls): call from the blocking
// pool or a background thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/api_result.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// Ids per PATCH of `reset_ai_jobs` and `reset_processing_status`.
inline constexpr std::size_t kQueueSliceIds = 100;

// A job row's id: a JSON integer in the signed 64-bit range; none for anything else.
std::optional<std::int64_t> ai_job_id(const nlohmann::json& row);

// One POST of all jobs; when the table refuses it as a duplicate, the rows one by one, each
// duplicate passed over. Any other failure is returned mapped (rows already in stay).
ApiResult<> queue_ai_jobs(const RequestContext& context, const std::vector<std::string>& mail_ids);

// Jobs back to "pending" as if new (attempts 0, due now), 100 ids per PATCH; the first failing
// slice ends it. `job_ids` are decimal texts.
ApiResult<> reset_ai_jobs(const RequestContext& context, const std::vector<std::string>& job_ids);

// processing_status "pending" and ai_error null, 100 ids per PATCH. An id that is not a UUID is
// dropped with a log line (it would otherwise be spliced into the filter as it stands).
ApiResult<> reset_processing_status(const RequestContext& context,
                                    const std::vector<std::string>& mail_ids);

// Signals the processing round's wake-up (never the sync round's) when this desktop screens mail
// (`desktop_screening_on`). Never fails.
void wake_screening_round(const AppState& state);

// The mail's job reset (or created when it has none), its processing_status back to "pending",
// then the processing round woken. The first error is returned; earlier writes stay.
ApiResult<> requeue_screening(const AppState& state, const RequestContext& context,
                              const std::string& mail_id);

}  // namespace corvane

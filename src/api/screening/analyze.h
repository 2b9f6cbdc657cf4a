// The requests that hand mails back to the screening outside the flow of new mail: the inbox
// detail's screening status and "analyse again" for one mail, and the bulk hand-back of up to 200
// mails with a recorded reason, used by AI guidance, AI labelling and mail tidy. Blocking
// (gateway calls): call from the blocking pool or a background thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// Distinct mails one `rescreen_emails` call hands back at most.
inline constexpr std::size_t kRescreenMaxMails = 200;
// Rows per POST of the rescreen events and ids per read of the existing jobs.
inline constexpr std::size_t kRescreenSliceRows = 100;

// The mail's "id", "processing_status", "handling_state", "action_type", "ai_error" and
// "ai_labels" as stored. 404 "未找到该邮件" for an id that is not a UUID (before any request), a
// mail that is missing, deleted, outside the context's space or hidden from the profile by its
// labels; gateway failures as mapped replies.
ApiResult<nlohmann::json> load_email_status(const RequestContext& context, std::string_view mail_id);

// GET emails/{id}/analyze: `processingStatus`, `handlingState`, `aiError` as stored.
ApiReply get_email_analysis(const AppState& state, std::string_view mail_id);

// POST emails/{id}/analyze: queues the mail for screening when it has no usable result (still
// triaging without an action type, or its last screening failed); 409 while one is queued or
// running, or when the mail has a result. Answers `success`, `status` "pending" and
// `previousStatus`, the job's status before the request (null without a job).
ApiReply request_email_analysis(const AppState& state, std::string_view mail_id);

// Hands the mails back to the screening: ids that are not UUIDs dropped with a log line, repeats
// removed, the first 200 kept; their jobs created or reset, their processing status back to
// pending, one "ai_rescreen" event each (metadata `title`, and `exampleKeys` when given), then the
// processing round woken. Returns the number of mails handed back; 0 without any request when
// none remain. Not a transaction: the first failure returns its mapped error and leaves what was
// written before it.
ApiResult<std::size_t> rescreen_emails(const AppState& state, const RequestContext& context,
                                       const std::vector<std::string>& mail_ids,
                                       std::string_view title,
                                       const std::optional<std::string>& reason,
                                       const std::vector<std::string>& example_keys);

}  // namespace corvane

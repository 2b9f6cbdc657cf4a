// AI drafts for the composer: POST emails/{id}/reply-draft sends the mode, the user's text and an
// instruction together with what the mail says (subject, sender, body, attachment texts) to the
// AI workflow "tessaline-reply-draft" and answers the draft and a note. Nothing is stored or
// sent; a failure leaves the user's text to the page untouched. Every text that goes to the AI
// service is bounded by characters. Blocking (source fetch, gateway, AI call): runs on the
// blocking pool.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "base/database.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kDraftBodyChars = 6000;
inline constexpr std::size_t kDraftTextChars = 8000;
inline constexpr std::size_t kDraftInstructionChars = 500;
inline constexpr std::size_t kDraftAttachmentNameChars = 200;
inline constexpr std::size_t kDraftAttachmentSummaryChars = 1500;
inline constexpr std::size_t kDraftAttachmentBudgetChars = 4000;

struct DraftSourceMail {
    std::optional<std::string> sender_name;
    std::string sender_address;
    std::optional<std::string> subject;
    std::string body_text;  // empty when null
    std::optional<std::string> body_preview;
    std::string mailbox_id;
};

// The mail by id; nothing without a row; the database error otherwise.
Result<std::optional<DraftSourceMail>> read_draft_source_mail(Db& db, std::string_view mail_id);

// {"filename", "summary"} for one attachment text object, the summary cut to the smaller of the
// remaining budget and 1,500 characters (and taken off the budget); nothing for an object without
// a file name, which uses no budget.
std::optional<nlohmann::json> draft_attachment_input(const nlohmann::json& text_row,
                                                     std::size_t& remaining_budget);

// The attachment list of the AI input from the mail's attachment texts, 4,000 characters of
// summaries in all. Never fails: unreadable texts give a shorter or empty list.
nlohmann::json draft_attachment_inputs(const AppState& state, const RequestContext& context,
                                       std::string_view mail_id);

// 200 {"draft", "note"}; 400 "请说明是回复、回复全部还是转发" for a mode other than "reply",
// "reply_all" or "forward" (or a body that is not JSON); 404 "邮件不存在或无权查看"; the mailbox's,
// the source fetch's and the request context's errors; 503 `AI_SERVICE_UNAVAILABLE` without a
// gateway; the workflow's error in the page's language; 502 `AI_RESULT_INVALID` for a blank draft.
ApiReply generate_reply_draft(const AppState& state, const ApiRequest& request,
                              const std::string& id);

}  // namespace corvane

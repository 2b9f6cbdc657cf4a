// One handling action on up to 100 mails at once, mail by mail, with one summary sentence.
// A batch never decides for the member: it asks for the conversation scope and refuses a
// "no action" the AI marked important, so such mails come back as failures with their codes.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/api_error.h"
#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

inline constexpr std::size_t kBatchMaxMails = 100;

// A mail of a batch that failed, with its error reply.
struct BatchFailure {
    std::string email_id;
    ApiError error;
};

// The summary: the action's main part with the number done, then the "needs_human" and
// "conversation_needs_scope" refusals counted, then the other failures with the first one's
// message; joined by "，". In English (`lang` "en") the same parts, joined by ", ".
std::string batch_notice(std::string_view action, std::size_t succeeded,
                         std::span<const BatchFailure> failures, std::string_view lang = "zh");

// POST emails/batch-state with {"ids", "action", "reason"}. "assign" and "confirm_sender" are
// answered without a gateway call; the body's checks answer 400 before any gateway call; then
// each usable id (non-empty texts, first occurrence, in order) is handled one after another.
// Blocking.
ApiReply batch_email_action(const AppState& state, const ApiRequest& request,
                            const std::function<SysTime()>& now);

}  // namespace corvane

// The handling state of a space's mails: members move a mail, or the open mails of its
// conversation, between triaging, no action, to-do and done, and undo their own "no action"
// within ten minutes. Every write is guarded on the gateway by the state read before it, so of
// two members acting at once the second is told to refresh and writes nothing.
//
// Everything here blocks on the gateway: call it on the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// How far a "done" or "no action" reaches: this mail only, its whole conversation, or left to
// the rules (the conversation is looked at, but only this mail changes).
enum class HandlingScope { unspecified, email, matter };

// "email", "matter", or none for unspecified.
std::optional<std::string> handling_scope_text(HandlingScope scope);

// The result of one transition.
struct HandlingOutcome {
    std::string email_id;  // as the caller gave it
    std::string state;     // after the request; the current state when unchanged
    std::string notice;    // the sentence for the member, with the work follow-up's notice
    bool unchanged = false;
    std::optional<bool> work_changed;  // only when the work follow-up answered
};

// {"emailId", "state", "alertId": null, "notice", "unchanged": true only when unchanged,
// "workChanged" only when known}, the notice in the page's language `lang`.
nlohmann::ordered_json handling_outcome_json(const HandlingOutcome& outcome, std::string_view lang);

// The label of a handling state in notices ("待判定", "无需处理", "待办", "已完成", "延后"), or
// "原来的状态" for any other text.
std::string_view handling_state_label(std::string_view state);

// An undo of "no action" is accepted this long after the change it undoes.
inline constexpr std::size_t kHandlingUndoWindowSeconds = 600;

// One member's action on one mail: "done", "no_action", "reopen", "triage" or "undo_no_action".
// `mail_id` goes into gateway filters unchecked: callers pass UUIDs only. An empty reason
// means the transition's own default text. With `ask_for_scope` the operation refuses (409)
// where it would otherwise decide for the member: a conversation with other open mails (code
// "conversation_needs_scope") and a "no action" on a triaging mail the AI marked important
// (code "needs_human"). `now` is read for the undo's ten-minute window and expired snoozes.
// Nothing is rolled back when a later write fails.
ApiResult<HandlingOutcome> apply_handling_transition(const AppState& state,
                                                     const RequestContext& context,
                                                     std::string_view mail_id,
                                                     std::string_view action,
                                                     std::string_view reason,
                                                     HandlingScope scope, bool ask_for_scope,
                                                     const std::function<SysTime()>& now);

// POST emails/{id}/state with {"action", "reason", "scope"}: 400 "处理范围只能是整件事或只这一封"
// for another scope (before the context is built), 404 "邮件不存在" for an id that is not a
// UUID (before any gateway request); otherwise the transition's outcome plus "success": true.
ApiReply set_email_state(const AppState& state, const ApiRequest& request,
                         std::string_view mail_id, const std::function<SysTime()>& now);

}  // namespace corvane

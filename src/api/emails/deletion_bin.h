// The space's deletion bin as the page reads it: the list of deleted mails (from the gateway's
// procedure, filtered by label visibility, with summaries and local previews) and one deleted
// mail with its stored body. The gateway decides what is in the bin; the local database adds
// only the preview and the body, and the detail copies the gateway's deletion time into a local
// row that has not learnt of it yet.
//
// Blocking: call on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// The rows of a `list_deleted_emails` answer: {"emails": [...]}, the same wrapped in a
// one-element array or under the procedure's name; none for any other shape.
std::optional<std::vector<nlohmann::json>> deleted_emails_from_answer(const nlohmann::json& answer);

// The member's own display name when they deleted it, "成员" ("A member" for the English page,
// `lang` "en") for anyone else, null without a profile id text.
nlohmann::json deleted_by_text(const RequestContext& context, const nlohmann::json& deleted_by,
                               std::string_view lang = "zh");

// `deleted_at` plus 30 days in UTC with milliseconds; none when it does not read as RFC 3339.
std::optional<std::string> purge_time_text(std::string_view deleted_at);

// GET emails/deleted: {"emails": [...], "retentionDays": 30}. 502 with its log line when the
// procedure answers an unknown shape.
ApiReply list_deleted_emails_handler(const AppState& state, std::string_view lang = "zh");

// GET emails/deleted/{id}: {"email": {...}}; 404 "邮件不在「已删除」里：可能已恢复或已彻底删除" for a
// mail that is live, purged, hidden from the member by its labels, unknown, or whose id is not a
// UUID (before any request). A body that cannot be had is logged and answered empty.
ApiReply get_deleted_email(const AppState& state, const std::string& mail_id,
                           std::string_view lang = "zh");

}  // namespace corvane

// What was already sent from a mail: GET emails/{id}/reply lists every reply, reply-all and
// forward made from it by anyone in the space. The gateway's records (with their senders'
// profiles) come first, then the local records the gateway does not hold, all ordered by creation
// instant. Nothing is written. Blocking (three gateway reads and one local query): runs on the
// blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"
#include "base/database.h"
#include "base/error.h"

namespace corvane {

// At most this many records are read from each source, oldest first.
inline constexpr std::size_t kReplyHistoryLimit = 100;

// 200 {"replies": [...]}; 404 "邮件不存在或无权查看" for an id that is not a hyphenated UUID (no
// gateway request), a mail outside the space or a deleted one; the request context's and the
// gateway's errors as mapped; 500 when the local records cannot be read (nothing partial).
ApiReply list_reply_history(const AppState& state, const std::string& id);

// The `sent_by` values that are JSON text, in row order (repeats kept).
std::vector<std::string> collect_sent_by_ids(const std::vector<nlohmann::json>& rows);

// One item from a row of the local history query (columns id, reply_mode, to_recipients,
// cc_recipients, bcc_recipients, body_text, body_html, attachments, status, error_message,
// sent_at, created_at, signature_text). A JSON column that is null or not JSON reads as [].
// Fails when a required text column is null.
Result<nlohmann::json> history_row_from_local(const Stmt& row, const std::string& profile_id,
                                              const nlohmann::json& signed_in_user);

// The gateway items, then the local items whose text id is not among `gateway_ids`.
std::vector<nlohmann::json> merge_local_history_rows(std::vector<nlohmann::json> gateway_items,
                                                     std::vector<nlohmann::json> local_items,
                                                     const std::set<std::string>& gateway_ids);

// Stable, ascending by the instant of `created_at` (RFC 3339, a blank for "T" and "UTC" for the
// offset accepted); items whose time is missing or unreadable come first in their own order.
void sort_history_by_created_at(std::vector<nlohmann::json>& items);

}  // namespace corvane

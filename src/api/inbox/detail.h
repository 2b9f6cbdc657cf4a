// GET inbox/{id}: one mail of the shared inbox as the detail pane shows it: its item, the gateway
// record, a timeline of its arrival and handling events, the other mails of its conversation and
// of its work, the owning work and what the caller may do. Two waves of parallel reads; the
// owning work is optional (logged and left out), every other failure fails the request. A mail
// with a label the caller may not see answers exactly like a missing one.
// Blocking: call from the blocking pool. The timeline builders are pure.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// The text of a handling state ("—" for none); with `archive_check`, "no_action" whose metadata
// has "history_archived" true reads "历史归档". `en`: the English names.
std::string handling_state_text(const std::optional<std::string>& state,
                                const nlohmann::json& metadata, bool archive_check,
                                bool en = false);

// The row's conversation id, unless the conversation belongs to a workflow run.
std::optional<std::string> detail_conversation_id(const nlohmann::json& row);

// The related rows without the viewed mail and without a repeated "email_id" (a row without one
// counts as ""), order kept.
std::vector<nlohmann::json> related_rows_without_self(std::vector<nlohmann::json> rows,
                                                      std::string_view view_id);

// Stable, newest first: feed rows by "received_at", timeline entries by "at"; no time last.
void newest_received_row_first(std::vector<nlohmann::json>& rows);
void newest_timeline_entry_first(std::vector<nlohmann::json>& entries);

// The arrival entry and one entry per handling event, newest first, in the page's language
// (`lang` "en" or "zh"; the label-change line and texts the events carry stay as written).
std::vector<nlohmann::json> build_inbox_timeline(const nlohmann::json& item,
                                                 const std::vector<nlohmann::json>& events,
                                                 const std::vector<EmailLabel>& catalogue,
                                                 const RequestContext& context,
                                                 std::string_view lang = "zh");

ApiReply get_inbox_detail(const AppState& state, const ApiRequest& request,
                          std::string_view view_id, const std::function<SysTime()>& now);

}  // namespace corvane

// The works side as the inbox meets it: which work each mail belongs to ("work_emails") and one
// work as the page shows it (the 26-key item object). The works pages build on the same pieces.
// Blocking (gateway reads): call from the blocking pool or a read thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// The columns of one `works` row, in their fixed order.
inline constexpr std::string_view kWorkColumns =
    "id,organization_id,team_id,app_id,matter_key,title,next_step,status,due_at,fields,"
    "field_changes,suggest_close,suggest_close_reason,email_count,last_email_at,user_touched_at,"
    "created_at,updated_at,closed_at,closed_by,close_note,owner_profile_id,level,enforcement";

// Mail id → work id of the links whose `column` ("email_id" or "work_id") holds one of `ids`:
// "select" "email_id,work_id", the space's team, 100 ids and at most 1000 rows a request. A link
// whose ids are not both texts is skipped; a later link of a mail wins. No ids, no request. A
// failure is the reply of `map_gateway_error`.
ApiResult<std::map<std::string, std::string>> load_work_ids_for_emails(
    const RequestContext& context, std::string_view column, std::span<const std::string> ids);

// The item object of one work row (every key present); `now_ms` decides "overdue".
nlohmann::json work_row_to_item(const nlohmann::json& row, std::int64_t now_ms);

// The work of the space with this id as an item, or none without an id or without a row. The
// owner and scene names stay as the row gives them (null owner, the app id as app name).
ApiResult<std::optional<nlohmann::json>> load_work_item(const RequestContext& context,
                                                        const std::optional<std::string>& work_id,
                                                        std::int64_t now_ms);

}  // namespace corvane

// The works side as every works reply and the inbox meet it: a work row read by id, one work as
// the page shows it (the 26-key item object), the three enrichment steps that name its owner and
// its scene and let a user scene word it, which work each mail belongs to ("work_emails"), and the
// single reads the inbox's mail detail runs on its threads.
// Blocking (gateway reads, kit calls): call from the blocking pool or a read thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "core/app_state.h"
#include "gateway/request_context.h"
#include "kit/kit_engine.h"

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

// The space's work row with this id (all of `kWorkColumns`), or none when the space has no such
// work.
ApiResult<std::optional<nlohmann::json>> load_work(const RequestContext& context,
                                                   std::string_view work_id);

// A row's RFC 3339 time text in whole milliseconds since the epoch (rounded down, so a time before
// 1970 keeps its millisecond); none for a missing, non-text or unreadable value.
std::optional<std::int64_t> json_time_millis(const nlohmann::json& value);

// A profile row's name as owners and assignees show it: its display name, else its e-mail, both
// trimmed; "" when neither has text.
std::string profile_display_name(const nlohmann::json& profile);

// The item object of one work row (every key present); `now_ms` decides "overdue": a "todo" work
// whose due time, in whole milliseconds, lies strictly before it.
nlohmann::json work_row_to_item(const nlohmann::json& row, std::int64_t now_ms);

// The three enrichment steps over parallel lists of rows and items. None of them fails its
// caller: a failed lookup is logged "[WORKS] …：<error>" and the items keep what they had.
//
// `ownerName` from the owners' profiles (trimmed display name, else trimmed e-mail, else ""),
// in a team space only; owner ids sorted and each asked once.
void fill_owner_names(const RequestContext& context, std::span<nlohmann::json> items);
// `appName` of user-scene items ("us:" app ids) from `load_scene_names`.
void fill_app_names(const RequestContext& context, std::span<nlohmann::json> items);
// title, nextStep, doneLabel, facts and highlight of user-scene items as the kit's
// presentUserSceneWorks words them (one call with the user-scene rows only; none without any).
// An answer entry that is not an object leaves its item as it is.
void present_scene_works(const AppState& state, const RequestContext& context,
                         std::span<const nlohmann::json> rows, std::span<nlohmann::json> items,
                         std::string_view lang, std::int64_t now_ms,
                         std::string_view script = kit_script());

// One row's item after the three steps, in the order owner names, app names, presentation.
nlohmann::json build_work_reply(const AppState& state, const RequestContext& context,
                                const nlohmann::json& row, std::string_view lang,
                                std::int64_t now_ms);

// The space's work with this id as `build_work_reply` gives it, or none without an id or a row.
ApiResult<std::optional<nlohmann::json>> load_work_item(const AppState& state,
                                                        const RequestContext& context,
                                                        const std::optional<std::string>& work_id,
                                                        std::string_view lang, std::int64_t now_ms);

// The mail record the mail detail shows (the space's `email_messages` row), or none.
ApiResult<std::optional<nlohmann::json>> load_mail_row(const RequestContext& context,
                                                       std::string_view mail_id);
// The mail's handling history, newest first, at most 200 rows.
ApiResult<std::vector<nlohmann::json>> load_mail_handling_events(const RequestContext& context,
                                                                 std::string_view mail_id);

}  // namespace corvane

/*
 * Moves a work to a new owner through one conditional update, with the checks placed before it and
 * the side effects after it. Request text is checked first, then the caller's role, the stored
 * work and the new owner's membership, so a malformed request costs no gateway read. The update
 * returns the changed row, and the re-plan, the notice and the reply work from that row rather
 * than from the one loaded earlier. A refusal before the update leaves the work as it was.
 */
#include "api/works/owner.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "analytics/track_event.h"
#include "gateway/request_context.h"
#include "api/role_gate.h"
#include "api/works/actions.h"
#include "api/works/work_records.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

using nlohmann::json;

// Shows the row it is given without reading it again, so after a change the caller must pass the
// row the update returned.
ApiReply owner_reply(const AppState& state, const RequestContext& context, const json& row,
                     const ApiRequest& request, bool unchanged) {
    return ApiReply::json({{"success", true},
                           {"unchanged", unchanged},
                           {"work", build_work_reply(state, context, row, request.lang,
                                                     unix_millis_now())}});
}

}  // namespace

ApiResult<bool> is_active_team_member(const RequestContext& context, std::string_view profile_id) {
    GatewayQuery query;
    query.query_param("select", "profile_id")
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("profile_id", "eq", profile_id)
        .query_filter("status", "eq", "active");
    auto row = select_one_or_reply(context, "team_members", query);
    if (!row) return refuse(std::move(row.error()));
    // No row covers both a stranger and a member whose status is not active; either gives false,
    // not an error.
    return row->has_value();
}

void queue_assign_notice(const RequestContext& context, const json& work,
                         std::string_view owner_id) {
    const std::string work_id = json_text(json_member(work, "id")).value_or("");
    // One clock reading serves both `remind_at` and the key, so the two agree to the millisecond.
    const SysTime now = std::chrono::system_clock::now();
    const json row = {
        {"work_id", work_id},
        {"organization_id", context.organization_id},
        {"team_id", context.team_id},
        {"remind_at", format_rfc3339_millis(now)},
        {"days_before", 0},
        {"dedupe_key", fmt::format("work-assign:{}:{}:{}", work_id, owner_id, unix_millis(now))},
        {"recipient_profile_id", owner_id},
        {"nudge_no", 0}};
    auto written = insert_returning(context, "work_reminders", row);
    if (!written)
        log_line("[WORKS] 给新负责人发指派通知失败：" + format_table_api_error(written.error()));
}

ApiReply set_work_owner(const AppState& state, std::string_view work_id, const ApiRequest& request) {
    if (!is_uuid(work_id)) return api_error_with_status(404, "工作不存在");
    const json body = work_request_body(request);
    const auto& given = json_member(body, "ownerId");
    // The view points into `body`, which must outlive it. An `ownerId` that is no string becomes
    // empty text and gets the same 400 as a blank one.
    const std::string_view trimmed =
        given.is_string() ? trim_unicode_space(given.get_ref<const std::string&>()) : "";
    if (trimmed.empty()) return api_error_with_status(400, "请选择负责人");
    if (!is_uuid(trimmed)) return api_error_with_status(400, "负责人不对");
    const std::string owner = unicode_lower(trimmed);

    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;
    if (context.is_personal) return api_error_with_status(400, "个人空间的工作不用指派负责人");
    if (auto role = require_team_role(context, false); !role) return std::move(role.error());
    const bool admin = context.role == "team_admin";
    const bool self = ascii_iequals(owner, context.profile_id);
    if (!admin && !self) return api_error_with_status(403, "只有团队管理者可以把工作指派给别人");
    auto loaded = load_work(context, work_id);
    if (!loaded) return std::move(loaded.error());
    if (!*loaded) return api_error_with_status(404, "工作不存在");
    const json& work = **loaded;
    if (json_member(work, "status") != "todo")
        return api_error_with_status(409, "这项工作已经关闭，要先重新打开");

    const std::optional<std::string> present = json_text(json_member(work, "owner_profile_id"));
    // Only an admin gets past this line when an owner is present, so the unchanged reply below is
    // an admin's.
    if (present && !admin)
        return api_error_with_status(409, "这项工作已经有人认领了，请刷新后再看");
    // Naming the present owner again ends here: no write, no event and no second notice. Ignoring
    // case also matches an owner stored in upper case.
    if (present && ascii_iequals(*present, owner))
        return owner_reply(state, context, work, request, true);

    auto member = is_active_team_member(context, owner);
    if (!member) return std::move(member.error());
    if (!*member) return api_error_with_status(400, "只能指派给团队里的在职成员");

    const std::string now = now_rfc3339_millis();
    GatewayQuery query = scope_filter(context);
    query.query_filter("id", "eq", work_id).query_filter("status", "eq", "todo");
    // The filter takes the owner as stored, not in lower case, so it matches the text in the row.
    // An unowned work needs `is null`, because equality with null matches nothing in SQL. If two
    // members claim it together, the first update fills the owner and the second finds no row.
    if (present)
        query.query_filter("owner_profile_id", "eq", *present);
    else
        query.query_filter("owner_profile_id", "is", "null");
    auto changed = update_or_reply(context, "works", query,
                                   {{"owner_profile_id", owner},
                                    {"updated_at", now},
                                    {"user_touched_at", now}});
    if (!changed) return std::move(changed.error());
    // No row back is not a gateway failure: the status or the owner changed after `load_work` read
    // them.
    if (changed->empty())
        return api_error_with_status(
            409, present ? "这项工作刚刚被改过，请刷新后再试" : "已经被别人认领了");
    const json changed_work = changed->front();

    auto event = insert_work_event(
        context, work_id, "assigned",
        {{"from", present ? json(*present) : json()}, {"to", owner}, {"by", context.profile_id}});
    if (!event) return std::move(event.error());

    replan_after_change(state, context, work_id, changed_work, "换负责人后");
    if (!self) queue_assign_notice(context, changed_work, owner);
    track_event("work_assigned", {{"work_id", work_id},
                                  {"app_id", json_member(work, "app_id")},
                                  {"self", self},
                                  {"from_unassigned", !present}});
    return owner_reply(state, context, changed_work, request, false);
}

}  // namespace corvane

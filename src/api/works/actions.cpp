/*
 * Applies one user action to a work as a guarded status change. The request is checked first, then
 * the work is loaded, permission is tested, and `plan_action` decides from the loaded row whether
 * to refuse, answer unchanged or write. The write filters on the status that was read, so a change
 * made in between gives an empty result and a 409 instead of an overwrite. The timeline event,
 * usage event, mail sync and reminder planning follow in that order; the first and third can still
 * end the request with their own failure.
 */
#include "api/works/actions.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "analytics/track_event.h"
#include "gateway/request_context.h"
#include "api/role_gate.h"
#include "api/works/linked_mails.h"
#include "api/works/reminders.h"
#include "api/works/work_records.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

using nlohmann::json;

// What the action does to the work: nothing, a refusal, or the new status with its close note.
struct ActionPlan {
    // When set, nothing is written, not even an event, so repeating an action that already took
    // effect succeeds.
    bool unchanged = false;
    std::optional<ApiError> refusal;
    // Empty for a refusal or an unchanged plan; read only after both have been ruled out.
    std::string new_status;
    json close_note;  // null for none
};

ActionPlan plan_action(std::string_view action, const json& work, const json& note) {
    const auto& status_value = json_member(work, "status");
    const std::string status = json_text(status_value).value_or("");
    const bool is_text = status_value.is_string();
    const auto closed = [] {
        return ActionPlan{false, api_error_with_status(409, "这项工作已经关闭，要先重新打开"), {}, {}};
    };
    if (action == "reopen") {
        if (is_text && status == "todo") return {true, std::nullopt, {}, {}};
        return {false, std::nullopt, "todo", nullptr};
    }
    // "confirm_close" shares the target "done", so confirming a work that is already done is
    // unchanged before its suggestion is looked at.
    const std::string target = action == "dismiss" ? "dismissed" : "done";
    if (is_text && status == target) return {true, std::nullopt, {}, {}};
    if (!is_text || status != "todo") return closed();
    if (action != "confirm_close") return {false, std::nullopt, target, note};
    // Compared with JSON true: null, the number 1 or the text "true" is refused.
    if (json_member(work, "suggest_close") != true)
        return {false, api_error_with_status(409, "这项工作没有建议关闭"), {}, {}};
    const auto& reason = json_member(work, "suggest_close_reason");
    // A confirmed close stores the suggested reason as its note and drops the note the user sent;
    // a reason that is not text becomes null.
    return {false, std::nullopt, "done", reason.is_string() ? reason : json()};
}

// In a team space only an owner or a team admin acts on a work.
ApiResult<> check_may_act(const RequestContext& context, const json& work) {
    if (context.is_personal) return {};
    // Runs before the ownership test, so its refusal holds for the work's owner too.
    if (auto role = require_team_role(context, false); !role) return role;
    if (context.role == "team_admin") return {};
    const auto& owner = json_member(work, "owner_profile_id");
    if (owner.is_string() && owner.get_ref<const std::string&>() == context.profile_id) return {};
    // A null owner changes only the wording: a plain member cannot act on an unowned work, while a
    // team admin has already passed above.
    if (owner.is_null()) return refuse(api_error_with_status(403, "这项工作还没有人负责，请先认领"));
    return refuse(api_error_with_status(403, "只有负责人或团队管理者可以处理这项工作"));
}

ApiReply work_reply(const AppState& state, const RequestContext& context, const json& row,
                    const ApiRequest& request, bool unchanged, std::size_t emails_changed) {
    return ApiReply::json({{"emailsChanged", emails_changed},
                           {"success", true},
                           {"unchanged", unchanged},
                           {"work", build_work_reply(state, context, row, request.lang,
                                                     unix_millis_now())}});
}

}  // namespace

json work_request_body(const ApiRequest& request) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object and so ends as the empty body.
    json body = json::parse(request.body, nullptr, false);
    return body.is_object() ? body : json::object();
}

ApiResult<> insert_work_event(const RequestContext& context, std::string_view work_id,
                              std::string_view kind, json detail) {
    // The space and the actor come from the context, so the event lands in the work's space as
    // long as the work was loaded with the same context.
    const json row = {{"work_id", work_id},
                      {"organization_id", context.organization_id},
                      {"team_id", context.team_id},
                      {"kind", kind},
                      {"detail", std::move(detail)},
                      {"actor_type", "user"},
                      {"actor_id", context.profile_id}};
    auto written = insert_returning(context, "work_events", json::array({row}));
    if (!written) return refuse(map_gateway_error(std::move(written.error())));
    return {};
}

// Whatever is neither a completion nor "dismiss" counts as a reopening, so pass only checked
// action words.
void track_work_status_change(std::string_view action, std::string_view work_id, const json& row,
                              const json& previous_status) {
    const bool completed = action == "done" || action == "confirm_close";
    const char* name = completed           ? "work_completed"
                       : action == "dismiss" ? "work_dismissed"
                                             : "work_reopened";
    track_event(name, {{"work_id", work_id},
                       {"app_id", json_member(row, "app_id")},
                       {"action", completed ? json(action) : json()},
                       {"from_status", previous_status}});
}

// Nothing is returned, so a caller cannot tell that the planning failed.
void replan_after_change(const AppState& state, const RequestContext& context,
                         std::string_view work_id, const json& changed_work,
                         std::string_view change) {
    ReminderDayCache days;
    auto planned = plan_work_reminders(state, context, changed_work, unix_millis_now(), days);
    if (!planned)
        log_line(fmt::format("[WORKS] 工作 {} {}重排提醒失败：{}", work_id, change,
                             planned.error().message));
}

ApiReply apply_work_action(const AppState& state, std::string_view work_id,
                           const ApiRequest& request) {
    // A malformed id gets the same 404 as an absent work, before it can reach a gateway filter.
    if (!is_uuid(work_id)) return api_error_with_status(404, "工作不存在");
    const json body = work_request_body(request);
    const auto& action_value = json_member(body, "action");
    const std::string action = json_text(action_value).value_or("");
    if (action != "done" && action != "dismiss" && action != "reopen" && action != "confirm_close")
        return api_error_with_status(400, "不支持的操作");
    // Stays null for a missing, null or blank note. Text is trimmed before it is measured, so 500
    // characters with spaces around them still pass.
    json note = nullptr;
    if (const auto& given = json_member(body, "note"); !given.is_null()) {
        if (!given.is_string()) return api_error_with_status(400, "备注只能是文字");
        const std::string_view trimmed = trim_unicode_space(given.get_ref<const std::string&>());
        if (char_count(trimmed) > kCloseNoteMax)
            return api_error_with_status(400, fmt::format("备注最多 {} 字", kCloseNoteMax));
        if (!trimmed.empty()) note = std::string(trimmed);
    }

    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;
    auto loaded = load_work(context, work_id);
    if (!loaded) return std::move(loaded.error());
    if (!*loaded) return api_error_with_status(404, "工作不存在");
    const json& work = **loaded;

    // Permission comes before the plan: a member who may not act gets the 403 even when the work
    // already has the wanted status.
    if (auto allowed = check_may_act(context, work); !allowed) return std::move(allowed.error());
    ActionPlan plan = plan_action(action, work, note);
    if (plan.refusal) return std::move(*plan.refusal);
    if (plan.unchanged) return work_reply(state, context, work, request, true, 0);

    const json& previous = json_member(work, "status");
    const bool closing = plan.new_status != "todo";
    const std::string now = now_rfc3339_millis();
    GatewayQuery query = scope_filter(context);
    query.query_filter("id", "eq", work_id)
        .query_filter("status", "eq", json_text(previous).value_or(""));
    // Closing fills the three close fields and reopening sets them back to null. One `now` serves
    // every time field, so the times of one change are equal.
    const json change = {{"status", plan.new_status},
                         {"updated_at", now},
                         {"closed_at", closing ? json(now) : json()},
                         {"closed_by", closing ? json(context.profile_id) : json()},
                         {"close_note", closing ? plan.close_note : json()},
                         {"user_touched_at", now}};
    auto changed = update_or_reply(context, "works", query, change);
    if (!changed) return std::move(changed.error());
    if (changed->empty()) return api_error_with_status(409, "这项工作刚刚被改过，请刷新后再试");
    // The row after the update, which the re-planning and the reply need; `work` and `previous`
    // still show the state before it.
    const json changed_work = changed->front();

    auto event = insert_work_event(
        context, work_id, closing ? "closed" : "reopened",
        {{"from", previous}, {"to", plan.new_status}, {"note", closing ? plan.close_note : json()}});
    if (!event) return std::move(event.error());
    // Reached only once the event row is written, so a failed event leaves no usage event either.
    track_work_status_change(action, work_id, work, previous);

    // A failure returns before the re-planning, so this request then leaves the reminders
    // unplanned for the new status.
    auto moved = sync_work_emails(context, work_id, plan.new_status);
    if (!moved) return std::move(moved.error());
    replan_after_change(state, context, work_id, changed_work, "改状态后");
    return work_reply(state, context, changed_work, request, false, *moved);
}

}  // namespace corvane

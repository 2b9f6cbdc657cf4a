#include "api/works/reschedule.h"

#include <fmt/format.h>

#include "api/works/reminders.h"
#include "base/json_fields.h"
#include "base/logging.h"

namespace corvane {

namespace {

constexpr std::uint64_t kMaxWorks = 5000;

}  // namespace

void reschedule_work_reminders(const AppState& state, const RequestContext& context,
                               const std::optional<std::string>& app_id, std::string_view script) {
    GatewayQuery query;
    query.query_param("select", "id,app_id,status,due_at,owner_profile_id")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("status", "eq", "todo")
        .query_param_number("limit", kMaxWorks);
    if (app_id) query.query_filter("app_id", "eq", *app_id);
    auto works = select_or_reply(context, "works", query);
    if (!works) {
        log_line(fmt::format("[WORKS] 重排提醒前读工作失败：{}", works.error().message));
        return;
    }

    const std::int64_t now = unix_millis_now();
    ReminderDayCache days;
    for (const auto& work : *works) {
        if (json_member(work, "due_at").is_null()) continue;
        auto planned = plan_work_reminders(state, context, work, now, days, script);
        if (!planned)
            log_line(fmt::format("[WORKS] 重排 {} 的提醒失败：{}", json_member(work, "id").dump(),
                                 planned.error().message));
    }
}

void reschedule_after_app_enabled(const AppState& state, const RequestContext& context,
                                  std::string_view app_id, std::string_view script) {
    const bool has_reminders = app_id == "bills" || app_id == "trips" || app_id.starts_with("us:");
    if (has_reminders && context.is_personal)
        reschedule_work_reminders(state, context, std::string(app_id), script);
}

}  // namespace corvane

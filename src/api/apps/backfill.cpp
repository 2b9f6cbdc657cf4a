/*
 * Queues one seed job per target team when an app is switched on, then hands the scene backfill
 * the same pairs of team and run id. The public function filters the app id, calls run_backfill,
 * turns its failure into a log line and wakes the processing loop after success. Inside
 * run_backfill the order is reminders, team list, seed jobs, scene jobs, and the first refusal
 * ends the work.
 */
#include "api/apps/backfill.h"

#include <chrono>

#include "api/user_scenes/backfill.h"
#include "api/works/reschedule.h"
#include "base/logging.h"
#include "base/uuid.h"
#include "gateway/config.h"

namespace corvane {

namespace {

// Without a gateway configuration the window falls back to 30 days.
std::int64_t apps_backfill_days(const AppState& state) {
    return state.access.gateway ? state.access.gateway->works_backfill_days : 30;
}

ApiResult<std::vector<std::string>> target_teams(const RequestContext& context) {
    if (!context.is_personal) return std::vector<std::string>{context.team_id};
    GatewayQuery query;
    query.query_param("select", "id")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("space_kind", "eq", "personal");
    auto rows = select_or_reply(context, "teams", query);
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<std::string> teams;
    for (const auto& row : *rows) {
        auto id = row.find("id");
        // A row without a text id is passed over instead of failing the list. With no usable row
        // the list is empty and no seed job is queued.
        if (id != row.end() && id->is_string()) teams.push_back(id->get<std::string>());
    }
    return teams;
}

ApiResult<void> run_backfill(const AppState& state, const RequestContext& context,
                             std::string_view app_id, SysTime now) {
    if (context.is_personal) reschedule_after_app_enabled(state, context, app_id);
    auto teams = target_teams(context);
    if (!teams) return refuse(std::move(teams.error()));

    // Both times are formatted once, so all teams share one window. With the fallback of 30 days
    // it opens 30 * 86,400 = 2,592,000 seconds before `now`.
    const std::string started = format_rfc3339_millis(now);
    const std::string since =
        format_rfc3339_millis(now - std::chrono::seconds(apps_backfill_days(state) * 86'400));
    SceneRunPairs pairs;
    for (const std::string& team : *teams) {
        const std::string run_id = new_uuid_v4();
        pairs.emplace_back(team, run_id);
        // The fresh run id makes the dedupe key differ for each team and each switch-on, so a job
        // left from an earlier run does not share it.
        const nlohmann::json job = {
            {"p_job_type", "work_rule"},
            {"p_dedupe_key", "work-rule:scene:" + run_id + ":0"},
            {"p_organization_id", context.organization_id},
            {"p_team_id", team},
            {"p_mailbox_id", nullptr},
            {"p_email_message_id", nullptr},
            {"p_related_id", nullptr},
            {"p_priority", 0},
            {"p_max_attempts", 3},
            {"p_available_at", started},
            {"p_payload",
             {{"kind", "scene"},
              {"step", "seed"},
              {"app_id", std::string(app_id)},
              {"run_id", run_id},
              {"since", since},
              {"page", 0},
              {"cursor", nullptr}}}};
        auto queued = rpc_or_reply(context, "enqueue_worker_job", job);
        // Jobs already queued for earlier teams stay queued; the remaining teams, the scene jobs
        // and the wake-up are skipped.
        if (!queued) return refuse(std::move(queued.error()));
    }
    return enqueue_scene_backfill_jobs(context, app_id, pairs, now);
}

}  // namespace

void enqueue_app_backfill_jobs(const AppState& state, const RequestContext& context,
                               std::string_view app_id, SysTime now) {
    if (app_id != "bills" && app_id != "trips" && !app_id.starts_with("us:")) return;
    auto done = run_backfill(state, context, app_id, now);
    if (!done) {
        log_line("[APPS] 启用 " + std::string(app_id) + " 后排补处理失败：" + done.error().message);
        return;
    }
    // The processing loop runs the queued jobs; without a wake-up it would reach them only at its
    // timer, minutes after the user switched the app on and is looking for its works.
    if (state.process_wake) state.process_wake->notify();
}

}  // namespace corvane

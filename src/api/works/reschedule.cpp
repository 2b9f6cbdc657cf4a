/*
 * Plans the reminders of a space's open works again, either in the caller's thread or through a
 * queue with at most one queued run active per space. `queue_reminder_replan` puts the request in
 * the space's single waiting slot, and `run_space_replans` takes requests from it until it is
 * empty. A request that arrives during a run makes that run stop before its next work and start
 * over with the newer state. One mutex guards the process-wide table, and the condition variable
 * wakes those waiting for a space to finish.
 */
#include "api/works/reschedule.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "api/works/reminders.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/time_text.h"

namespace corvane {

namespace {

constexpr std::uint64_t kMaxWorks = 5000;

// One run: what it plans with. The state is a copy without the pool: a task must not own the
// pool that runs it (its last release would join the pool's own thread).
struct ReplanRun {
    AppState state;
    RequestContext context;
};

struct SpaceReplans {
    bool running = false;
    // One slot is enough because a queued run covers the whole space; a later request simply
    // replaces the one still waiting.
    std::optional<ReplanRun> waiting;
    // Set when the runner stops, not after each run it makes.
    std::optional<std::string> finished_at;
};

struct Replans {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, SpaceReplans, std::less<>> spaces;
    bool stopping = false;
};

// Never freed: pool threads may still read it while the process's static objects go.
Replans& replans() {
    static auto* all = new Replans;
    return *all;
}

// Does not wait for a run in progress, which sees the flag before its next work and ends.
void stop_replans_at_exit() {
    Replans& all = replans();
    std::lock_guard hold(all.lock);
    all.stopping = true;
}

std::string space_key(std::string_view organization_id, std::string_view team_id) {
    return fmt::format("{}/{}", organization_id, team_id);
}

void reschedule_until(const AppState& state, const RequestContext& context,
                      const std::optional<std::string>& app_id, std::string_view script,
                      const std::function<bool()>& give_up) {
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

    // One reading of the clock for the whole run, so each work is judged past or future against
    // the same instant.
    const std::int64_t now = unix_millis_now();
    // The cache lives for one run, so the next run sees changed days of a user scene.
    ReminderDayCache days;
    for (const auto& work : *works) {
        if (json_member(work, "due_at").is_null()) continue;
        // A direct call passes no `give_up`. The check sits between works, so one already begun is
        // planned to its end.
        if (give_up && give_up()) return;
        auto planned = plan_work_reminders(state, context, work, now, days, script);
        // A failing work is only logged and the rest are still planned.
        if (!planned)
            log_line(fmt::format("[WORKS] 重排 {} 的提醒失败：{}", json_member(work, "id").dump(),
                                 planned.error().message));
    }
}

// Runs the space's waiting re-plans one after another until none waits.
void run_space_replans(const std::string& key) {
    Replans& all = replans();
    for (;;) {
        std::optional<ReplanRun> run;
        {
            std::lock_guard hold(all.lock);
            SpaceReplans& space = all.spaces[key];
            // The slot is checked and `running` cleared under the same lock that
            // `queue_reminder_replan` takes. A request is therefore either seen here or finds
            // `running` false and starts a new runner; none is left behind.
            if (!space.waiting || all.stopping) {
                space.waiting.reset();
                space.running = false;
                space.finished_at = now_rfc3339_millis();
                all.changed.notify_all();
                return;
            }
            run = std::move(space.waiting);
            // Moving from an optional leaves it holding a value. Without the reset, `give_up`
            // would see a waiting request at once and the loop would not end.
            space.waiting.reset();
        }
        // Takes the lock itself, so it must not be called with the lock held: the mutex is not
        // recursive.
        const auto give_up = [&all, &key] {
            std::lock_guard hold(all.lock);
            return all.stopping || all.spaces[key].waiting.has_value();
        };
        // A throw must not leave the space marked running for good.
        try {
            reschedule_until(run->state, run->context, std::nullopt, kit_script(), give_up);
        } catch (const std::exception& error) {
            log_line(fmt::format("[WORKS] 重排提醒异常中断：{}", error.what()));
        }
    }
}

}  // namespace

void reschedule_work_reminders(const AppState& state, const RequestContext& context,
                               const std::optional<std::string>& app_id, std::string_view script) {
    reschedule_until(state, context, app_id, script, nullptr);
}

void queue_reminder_replan(const AppState& state, const RequestContext& context) {
    static const bool registered = std::atexit(stop_replans_at_exit) == 0;
    (void)registered;
    const std::string key = space_key(context.organization_id, context.team_id);
    ReplanRun run{state, context};
    std::shared_ptr<WorkerPool> pool = std::move(run.state.blocking_pool);
    Replans& all = replans();
    {
        std::lock_guard hold(all.lock);
        if (all.stopping) return;
        SpaceReplans& space = all.spaces[key];
        space.waiting = std::move(run);
        if (space.running) return;  // the running one hands over to it
        // Set before the lock is released and the task submitted, so a second caller cannot start
        // another runner for the space.
        space.running = true;
    }
    if (pool) {
        pool->submit([key] { run_space_replans(key); });
    } else {
        // Without a pool the run happens in the calling thread, and the call returns only when
        // nothing waits any more.
        run_space_replans(key);
    }
}

ReminderReplanState reminder_replan_state(std::string_view organization_id, std::string_view team_id) {
    Replans& all = replans();
    std::lock_guard hold(all.lock);
    auto found = all.spaces.find(space_key(organization_id, team_id));
    if (found == all.spaces.end()) return {};
    // During a run `finished_at` still tells when the previous runner stopped, or is empty if none
    // has.
    return {found->second.running, found->second.finished_at};
}

bool wait_for_reminder_replans(std::string_view organization_id, std::string_view team_id,
                               std::chrono::milliseconds limit) {
    Replans& all = replans();
    const std::string key = space_key(organization_id, team_id);
    std::unique_lock hold(all.lock);
    // Returns true at once for a space that was never queued or is idle, and false if a run is
    // still going when the limit passes.
    return all.changed.wait_for(hold, limit, [&] {
        auto found = all.spaces.find(key);
        return found == all.spaces.end() || !found->second.running;
    });
}

void reschedule_after_app_enabled(const AppState& state, const RequestContext& context,
                                  std::string_view app_id, std::string_view script) {
    // These are the apps for which `built_in_reminder_days` gives days or defers to the kit, so
    // the two lists must change together. Other named apps want no reminders.
    const bool has_reminders = app_id == "bills" || app_id == "trips" || app_id.starts_with("us:");
    if (has_reminders && context.is_personal)
        reschedule_work_reminders(state, context, std::string(app_id), script);
}

}  // namespace corvane

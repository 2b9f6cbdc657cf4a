// Re-planning the due-date reminders of a whole space after something every work's reminders
// depend on changed: the member's reminder hour (all works) or the reminder days of an app that
// was switched on (that app's works). It never fails the request that made the change: a failed
// read of the works ends the run, a failed work is skipped, each with one log line, and the next
// planning of a half-planned work completes it. Blocking: call from the blocking pool.
//
// A changed hour re-plans behind its request (`queue_reminder_replan`): thousands of team works
// cost minutes of gateway requests, which the save must not wait for.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "gateway/request_context.h"
#include "kit/kit_engine.h"

namespace corvane {

// Plans each open ("todo") work of the context's space that has a due date, at most 5000, one
// after another with one planning time and one day-list cache (a user scene's days are asked of
// the kit once per run); with `app_id`, only that app's works. Logs "[WORKS] 重排提醒前读工作失败："
// when the works cannot be read and "[WORKS] 重排 <id> 的提醒失败：" for a work whose planning
// failed. `script` is the kit bundle.
void reschedule_work_reminders(const AppState& state, const RequestContext& context,
                               const std::optional<std::string>& app_id,
                               std::string_view script = kit_script());

// The app centre's step when it has switched an app on: the apps with reminders of their own
// ("bills", "trips", a user scene "us:…") re-plan their works, in a personal space only (team
// works are planned for their owners as they are assigned). Nothing else is read or written.
void reschedule_after_app_enabled(const AppState& state, const RequestContext& context,
                                  std::string_view app_id, std::string_view script = kit_script());

// Re-plans every open dated work of the context's space behind the caller, on the blocking pool
// (inline without one), and returns at once. One re-plan per space runs at a time: a request
// made while one runs waits for its turn, and a newer request replaces one still waiting; the
// running one then stops at its next work, since the next run plans every work again. At the
// end of the process a running re-plan stops at its next work as well.
void queue_reminder_replan(const AppState& state, const RequestContext& context);

// What the reminders page shows of a space's re-planning: whether one runs or waits, and when
// the last one finished (RFC 3339 UTC with milliseconds; none before the first).
struct ReminderReplanState {
    bool running = false;
    std::optional<std::string> finished_at;
};
ReminderReplanState reminder_replan_state(std::string_view organization_id, std::string_view team_id);

// Waits until no re-plan of the space runs or waits, at most `limit`; true when none is left.
bool wait_for_reminder_replans(std::string_view organization_id, std::string_view team_id,
                               std::chrono::milliseconds limit);

}  // namespace corvane

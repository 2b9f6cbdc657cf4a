// Re-planning the due-date reminders of a whole space after something every work's reminders
// depend on changed: the member's reminder hour (all works) or the reminder days of an app that
// was switched on (that app's works). It runs inside the request that made the change and never
// fails it: a failed read of the works ends the run, a failed work is skipped, each with one log
// line, and the next planning of a half-planned work completes it. Blocking: call from the
// blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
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

}  // namespace corvane

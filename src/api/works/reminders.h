// Keeping a work's due-date reminders (`work_reminders` rows keyed "work:<id>:<due date>:<days>")
// in line with the work after the local API changed it: which reminders the work wants (its app's
// days, at the owner's hour in the space's zone) and how the stored rows must change to match.
// The works kit plans the same rows for its own changes; every write filters on the status it
// expects and inserts are keyed, so whichever planner runs last leaves the rows right.
// Assignment notices (rows with a `nudge_no`) and rows the sender took are never touched.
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
#include "base/time_text.h"
#include "gateway/request_context.h"
#include "kit/kit_engine.h"

namespace corvane {

// Days before the due day (negative: after it) of one app's reminders.
using ReminderDays = std::vector<std::int64_t>;
// App id → days, shared by the works of one planning run so a user scene is asked once.
using ReminderDayCache = std::map<std::string, ReminderDays>;

// One wanted due-date reminder.
struct ReminderPlan {
    std::string dedupe_key;
    std::int64_t remind_at_ms = 0;
    std::int64_t days_before = 0;
    bool past = false;  // remind_at at or before the planning time
};

// The built-in days of a work's app: [1, 0] without an app, "bills" [3, 1, 0, -1], "trips" [1, 0];
// none for a user scene ("us:…", asked of the kit); empty for any other app.
std::optional<ReminderDays> built_in_reminder_days(const nlohmann::json& app_id);

// A preference's `remind_hour` when it is a whole number from 0 to 23, else 9.
int reminder_hour(const nlohmann::json& remind_hour);

// The plans of a work due at `due_at` in `zone` (an exact tz name): the days within -30..30,
// largest first and without repeats, each at `hour`:00 local time on the due date minus the days;
// none when the zone is unknown.
std::vector<ReminderPlan> plan_reminders(std::string_view work_id, SysTime due_at,
                                         std::string_view zone, std::span<const std::int64_t> days,
                                         int hour, std::int64_t now_ms);

struct ReminderRowChange {
    std::string id;
    ReminderPlan plan;
};

struct ReminderDiff {
    std::vector<ReminderPlan> insert;
    std::vector<ReminderRowChange> reactivate;  // cancelled rows wanted again
    std::vector<ReminderRowChange> reschedule;  // pending rows at another instant
    std::vector<std::string> cancel;            // pending rows no longer wanted
};

// The changes that bring the stored due-date rows (`id`, `dedupe_key`, `status`, `remind_at`) to
// the plans. Rows are indexed by key, a later row winning; a past plan only moves a pending row;
// a row whose time is missing or unreadable is never moved.
ReminderDiff diff_reminders(std::span<const nlohmann::json> rows,
                            std::span<const ReminderPlan> plans);

// Re-plans one work row (`id`, `app_id`, `status`, `due_at`, `owner_profile_id`) of the context's
// space at `now_ms`: a "todo" work with a readable due time is planned when the space is personal
// (no recipient; the user's own hour) or the work has an owner (the owner's team hour and the
// recipient). Everything else only has its pending rows cancelled. The first failing read or write
// ends planning with its mapped error (a user scene's days: 502); writes done before stay, and an
// insert another writer made first counts as done. Blocking (gateway calls, at most one kit call
// per user-scene app and cache); `script` is the kit bundle.
ApiResult<> plan_work_reminders(const AppState& state, const RequestContext& context,
                                const nlohmann::json& work, std::int64_t now_ms,
                                ReminderDayCache& day_cache,
                                std::string_view script = kit_script());

}  // namespace corvane
